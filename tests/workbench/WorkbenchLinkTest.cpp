// The main window and the workbench, wired as the program wires them, over the
// simulated bus: F2 and F3 open the workbench on its pages, and the main
// window keeps its controls and its monitor lines.

#include <QPushButton>
#include <QTest>
#include <variant>

#include "app/StartOptions.h"
#include "app/WorkbenchLink.h"
#include "tests/ui/WindowFixture.h"

namespace {

class WorkbenchLinkTest : public uitest::WindowTest {
 protected:
  void StartLinked() {
    Start();
    link = std::make_unique<app::WorkbenchLink>(*form, workbench::WorkbenchSetup{});
  }
  void TearDown() override {
    link.reset();
    uitest::WindowTest::TearDown();
  }
  std::unique_ptr<app::WorkbenchLink> link;
};

TEST_F(WorkbenchLinkTest, F2OpensTheExchangeTableAndF3TheRunner) {
  StartLinked();
  EXPECT_FALSE(link->HasWindow());
  QTest::keyClick(form->MaskEdit1, Qt::Key_F3);
  ASSERT_TRUE(link->HasWindow());
  EXPECT_TRUE(link->Window().isVisible());
  EXPECT_EQ(link->Window().CurrentPage(), workbench::Page::Runner);
  form->activateWindow();
  QTest::keyClick(form->Memo2, Qt::Key_F2);
  EXPECT_EQ(link->Window().CurrentPage(), workbench::Page::Exchanges);
  // The keys type nothing into the box that has the focus.
  EXPECT_TRUE(form->Memo2->toPlainText().isEmpty());
}

TEST(WorkbenchOption, WorkbenchAtStartUp) {
  const auto request = app::ParseStartOptions({"rs485-monitor", "--simulate", "--workbench"});
  const auto* options = std::get_if<app::StartOptions>(&request);
  ASSERT_NE(options, nullptr);
  EXPECT_TRUE(options->workbench);
  const auto plain = app::ParseStartOptions({"rs485-monitor"});
  EXPECT_FALSE(std::get<app::StartOptions>(plain).workbench);
}

}  // namespace
