#pragma once
// The options several subcommands share, each declared once: its names, its
// help text, its bounds (exchange/records/Limits.h) and its reader. A
// subcommand's row (app/SubcommandTable.h) names the ones it takes; the job
// loop declares them on its parser and reads them before the subcommand's
// own options.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "app/CommandOptions.h"
#include "exchange/records/Writers.h"
#include "protocol/Line.h"

namespace app {

// A set of flags of one enum, as a row spells it: {A, B, C}.
template <typename Flag>
class FlagSet {
 public:
  constexpr FlagSet() = default;
  constexpr FlagSet(std::initializer_list<Flag> flags) {
    for (const Flag f : flags) bits_ |= Bit(f);
  }
  constexpr bool Has(Flag f) const { return (bits_ & Bit(f)) != 0; }

 private:
  static constexpr std::uint32_t Bit(Flag f) { return std::uint32_t{1} << static_cast<unsigned>(f); }
  std::uint32_t bits_ = 0;
};

enum class Shared : std::uint8_t {
  Device,         // --device NAME
  Timeout,        // --timeout MS
  Format,         // --format text|csv|jsonl
  Log,            // --log FILE
  Count,          // --count N
  Pcap,           // --pcap FILE
  Line,           // --baud, --framing
  Break,          // --break-us
  Direction,      // --direction and its delays
  Reconnect,      // --reconnect SECONDS
  SimulateTable,  // --simulate-table FILE
};
using SharedSet = FlagSet<Shared>;

// How a subcommand reads the shared options it takes.
enum class Reading : std::uint8_t {
  // --device must be given (serve takes --pty instead).
  NeedsDevice,
  // A lost adapter is waited for until it is back unless --reconnect says
  // otherwise (listen, serve); the others end at once.
  WaitsForAdapter,
  // --baud also takes auto: the rate is searched for (listen).
  AutoRate,
};
using ReadingSet = FlagSet<Reading>;

// One option of the table.
struct SharedDeclaration {
  Shared group;
  QString name;
  QString valueName;
  QString help;
};
// Every shared option, in the order help texts list them.
const std::vector<SharedDeclaration>& SharedDeclarations();

// What the shared options say, read once.
struct SharedValues {
  // Empty when not given (and not needed).
  std::string device;
  // Nothing: the wait follows the line.
  std::optional<std::chrono::microseconds> timeout;
  exchange::RecordFormat format = exchange::RecordFormat::Text;
  std::string log;
  std::optional<std::uint64_t> count;
  std::string pcap;
  // Rate, framing and break; the defaults where not given.
  protocol::LineSetting line;
  // --baud auto.
  bool autoRate = false;
  protocol::Direction direction = protocol::Direction::Auto;
  std::chrono::microseconds directionBefore{0};
  std::chrono::microseconds directionAfter{0};
  std::chrono::seconds reconnect{0};
};

// Declares the shared options of `set` on the parser.
void AddSharedOptions(Options& o, SharedSet set);
// Reads them; a usage error for a value out of its bounds.
SharedValues ReadSharedOptions(const Options& o, SharedSet set, ReadingSet reading);

}  // namespace app
