// Frame preparation and data text parsing.
#include <benchmark/benchmark.h>

#include <string>

#include "device/ByteToHex.h"
#include "protocol/HexText.h"
#include "ui/SendCommand.h"

namespace {

// Fixed header texts and a data text; writes and appended lines are kept the
// way the window keeps them, without widgets.
class BenchForm : public ui::SendForm {
 public:
  explicit BenchForm(std::string data) : data_(std::move(data)) {}
  std::string DeviceText() override { return "RS485 Simulator A"; }
  std::string HeaderText(ui::HeaderField f) override { return fields_[static_cast<int>(f)]; }
  void WriteHeaderText(ui::HeaderField f, const std::string& text) override { fields_[static_cast<int>(f)] = text; }
  std::string DataText() override { return data_; }
  void AppendMonitorLine(const std::string& line) override { last_ = line; }

 private:
  std::string fields_[5] = {"001", "002", "000", "003", "04660"};
  std::string data_;
  std::string last_;
};

std::string DataText(std::size_t values) {
  std::string text;
  for (std::size_t i = 0; i < values; ++i) {
    iotst::AppendByteHex(text, static_cast<std::uint8_t>(i * 37));
    text.push_back((i % 16 == 15) ? '\r' : ' ');
    if (i % 16 == 15) text.append("\n" + iotst::ByteToHex(0x5A) + " ");
  }
  return text;
}

void BM_PrepareFrame245(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 245; ++i) text += iotst::ByteToHex(static_cast<std::uint8_t>(i)) + " ";
  BenchForm form(text);
  for (auto _ : state) {
    ui::PrepareFrame(form);
    benchmark::DoNotOptimize(ui::SentLine.data());
  }
}
BENCHMARK(BM_PrepareFrame245);

void BM_ParseDataText1MB(benchmark::State& state) {
  std::string text = DataText(400000);
  text.resize(1 << 20);
  // Keep the text valid: it must end after a complete value.
  while (text.back() != ' ') text.pop_back();
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol::ParseDataText(text, {}));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseDataText1MB);

}  // namespace

BENCHMARK_MAIN();
