/*
 * Hands status codes straight to D2XXUnit::ReportDeviceStatus and checks the error boxes that come
 * out, without installing a backend. The fixture's recorder collects the boxes, and the tests read
 * them through a reference to its list. Codes 1 to 17 give the name joined to a fixed text, 0
 * gives no box, and the higher codes tried here give one box with empty text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/D2XXUnit.h"
#include "tests/support/BoxRecorder.h"

namespace {

using D2XXUnit::ErrorBox;

class StatusReport : public testing::Test {
 protected:
  testsupport::BoxRecorder recorder;
  // Must stay declared after recorder, because members are initialised in declaration order and
  // this binds to the recorder's list.
  const std::vector<ErrorBox>& boxes = recorder.Boxes();
};

struct Row {
  d2xx::FT_STATUS status;
  const char* suffix;
};

// The texts as the operator reads them; 8 and 9 have no dash, 17 a space
// before its dots.
const Row Rows[] = {
    {1, " - Invalid handle..."},
    {2, " - Device not found..."},
    {3, " - Device not opened..."},
    {4, " - General IO error..."},
    {5, " - Insufficient resources..."},
    {6, " - Invalid parameter..."},
    {7, " - Invalid baud rate..."},
    {8, " Device not opened for erase..."},
    {9, " Device not opened for write..."},
    {10, " - Failed to write..."},
    {11, " - EEPROM read failed..."},
    {12, " - EEPROM write failed..."},
    {13, " - EEPROM erase failed..."},
    {14, " - EEPROM not present..."},
    {15, " - EEPROM not programmed..."},
    {16, " - Invalid arguments..."},
    {17, " - Other error ..."},
};

TEST_F(StatusReport, EveryKnownStatusShowsTheNameAndItsText) {
  // The empty name shows that the suffix is added as it stands: status 8 then gives " Device not
  // opened for erase..." with its leading space.
  for (const char* name : {"FT_Write", "GetFTDeviceCount", ""}) {
    for (const Row& row : Rows) {
      recorder.Clear();
      D2XXUnit::ReportDeviceStatus(name, row.status);
      ASSERT_EQ(boxes.size(), 1u) << row.status;
      EXPECT_EQ(boxes[0].text, std::string(name) + row.suffix);
      EXPECT_EQ(boxes[0].detail, "");
    }
  }
}

TEST_F(StatusReport, WriteNotOpenedForWrite) {
  D2XXUnit::ReportDeviceStatus("FT_Write", 9);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "FT_Write Device not opened for write...");
}

TEST_F(StatusReport, SuccessShowsNothing) {
  D2XXUnit::ReportDeviceStatus("FT_Read", 0);
  D2XXUnit::ReportDeviceStatus("FT_Read", 0, "ignored");
  EXPECT_TRUE(boxes.empty());
}

TEST_F(StatusReport, UnknownStatusShowsOneEmptyBox) {
  // 18 is the first code past the table; the two largest would turn negative if handled as signed
  // 32-bit numbers.
  for (const d2xx::FT_STATUS status : {18u, 19u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
    recorder.Clear();
    D2XXUnit::ReportDeviceStatus("FT_Read", status);
    ASSERT_EQ(boxes.size(), 1u) << status;
    EXPECT_EQ(boxes[0].text, "") << status;
  }
}

TEST_F(StatusReport, DetailGoesUnderTheUnchangedText) {
  D2XXUnit::ReportDeviceStatus("Open_USB_Device_By_Device_Description", 3, "Permission denied");
  // 42 has no text of its own, so even the name is dropped, yet the detail still comes through.
  D2XXUnit::ReportDeviceStatus("FT_Read", 42, "Input/output error");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Open_USB_Device_By_Device_Description - Device not opened...");
  EXPECT_EQ(boxes[0].detail, "Permission denied");
  EXPECT_EQ(boxes[1].text, "");
  EXPECT_EQ(boxes[1].detail, "Input/output error");
}

}  // namespace
