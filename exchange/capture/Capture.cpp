/*
 * Turns what an adapter hears into numbered records and paired exchanges. Step reads one chunk and
 * feeds its bytes and marks to the splitter; Take then passes each finished event through the
 * pairing and into the caller's lists. Splitter and pairing both hold unfinished work between
 * calls, which a quiet read flushes and Finish ends. Open sets the zero that capture times count
 * from, so it must come before Step, while reopening a known adapter keeps clock, numbering and
 * pending state.
 */
#include "exchange/capture/Capture.h"

#include <cstdio>

#include "exchange/records/FirstFailure.h"

namespace exchange {
namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

protocol::SplitterSettings SplitterSettingsOf(const CaptureSettings& settings, d2xx::CaptureMarks marks) {
  // At 250000 baud with 8N2 a character is 11 bits (one start, eight data, two stop), so it lasts
  // 44 us.
  return {protocol::CharacterTime(settings.line.baud, settings.line.BitsPerCharacter()), settings.idleCharacters,
          !d2xx::MarksBreaks(marks)};
}

void StreamMarksOf(const d2xx::CaptureChunk& chunk, std::vector<protocol::StreamMark>& marks) {
  marks.clear();
  for (const d2xx::CaptureMark& m : chunk.marks) {
    // Break is the fallback: a kind that is neither of the two tested below becomes a break.
    protocol::MarkKind kind = protocol::MarkKind::Break;
    if (m.kind == d2xx::CaptureMarkKind::FramingError) kind = protocol::MarkKind::FramingError;
    else if (m.kind == d2xx::CaptureMarkKind::ParityError) kind = protocol::MarkKind::ParityError;
    // The position is passed on unchanged, so the marks only fit the bytes of the same chunk.
    marks.push_back({m.at, kind});
  }
}

std::int64_t WallNsNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string CaptureHeader::LineText() const {
  return std::to_string(line.baud) + " " + protocol::FramingText(line);
}

std::string CaptureHeader::Text() const {
  std::string text = "adapter: " + device + "\n";
  text += "line: " + LineText() + ", idle gap " + std::to_string(idleCharacters) + " characters\n";
  text += "marks: " + std::string(d2xx::CaptureMarksText(marks)) + "\n";
  text += "latency timer: " + (latencyTimerMs ? std::to_string(*latencyTimerMs) + " ms" : std::string("unknown")) + "\n";
  // The test also proves that the timer has a value, so the dereference below holds. At 4 ms there
  // is no warning, at 5 ms there is.
  if (LatencyTooHigh()) {
    text += "warning: the adapter's latency timer is " + std::to_string(*latencyTimerMs) +
            " ms (above " + std::to_string(CaptureLatencyLimitMs) +
            " ms): times and gaps are only that exact; set it to 1 ms\n";
  }
  return text;
}

// The session and the splitter are built from settings_, not from the moved-from parameter, which
// relies on settings_ being declared before them in the class.
Capture::Capture(CaptureSettings settings)
    : settings_(std::move(settings)),
      session_(settings_.device, settings_.line),
      splitter_(SplitterSettingsOf(settings_, d2xx::CaptureMarks::None)),
      pairing_(PairingSettings{settings_.window}) {
  header_.device = settings_.device;
  header_.line = settings_.line;
  header_.idleCharacters = settings_.idleCharacters;
  chunk_.bytes.reserve(CaptureReadBytes);
}

Capture::~Capture() { Close(); }

bool Capture::OpenAdapter(std::string& error) {
  if (!session_.OpenFor(error)) return false;
  // The rate the adapter makes, which the header tells (and the byte times
  // follow) when it is not exactly the one asked for.
  header_.line.baud = session_.Capabilities().baud;
  return true;
}

bool Capture::Open(std::string& error) {
  if (!OpenAdapter(error)) return false;
  header_.marks = session_.Capabilities().marks;
  // Nothing heard yet: the splitter starts afresh, knowing how a break comes.
  splitter_ = protocol::FrameSplitter(SplitterSettingsOf(settings_, header_.marks));
  header_.latencyTimerMs = session_.LatencyTimerMs();
  // Both clocks are read back to back, because record times count from the first and become dates
  // through the second.
  zero_ = SteadyClock::now();
  header_.wallNsAtZero = WallNsNow();
  return true;
}

bool Capture::Reopen(std::string& error) {
  if (session_.IsOpen()) return true;
  // With no adapter known yet there is no clock to continue, so this is a first opening.
  if (!session_.Known()) return Open(error);
  return OpenAdapter(error);
}

void Capture::Close() { session_.Close(); }

// Before the first opening zero_ is not set, hence 0. Once a record is numbered, time keeps
// counting even while the adapter is closed.
CaptureTime Capture::Heard() const { return session_.IsOpen() || sequence_ > 0 ? SteadyClock::now() - zero_ : CaptureTime{0}; }

std::string Capture::LineHint() const {
  return LineSettingHint(pairing_.Counts(), Heard(), static_cast<int>(settings_.line.baud));
}

void Capture::Take(std::vector<protocol::SplitEvent>& events, std::vector<CaptureRecord>& records,
                   std::vector<ExchangeRecord>& exchanges) {
  for (protocol::SplitEvent& e : events) {
    const std::uint64_t sequence = ++sequence_;
    heard_.clear();
    // The pairing takes the event before KnownMaster is asked below, so the direction is judged
    // with this frame already counted in.
    pairing_.Add(e, sequence, heard_);
    CaptureRecord r;
    r.sequence = sequence;
    r.wallNsAtZero = header_.wallNsAtZero;
    r.breaksSeen = d2xx::MarksBreaks(header_.marks);
    if (e.kind == protocol::SplitKind::Frame && e.verdict != protocol::FrameVerdict::Partial) {
      const protocol::FrameView f = e.Frame();
      if (pairing_.KnownMaster(f.header.source)) r.direction = PcapDirection::MasterToDevice;
      else if (pairing_.KnownMaster(f.header.destination)) r.direction = PcapDirection::DeviceToMaster;
    }
    // Moved only now, since the pairing and the direction test needed the event whole.
    r.event = std::move(e);
    records.push_back(std::move(r));
    for (HeardExchange& x : heard_) exchanges.push_back({std::move(x), header_.wallNsAtZero});
  }
  events.clear();
}

bool Capture::Step(SteadyClock::time_point deadline, std::vector<CaptureRecord>& records,
                   std::vector<ExchangeRecord>& exchanges, std::string& error) {
  if (!session_.IsOpen()) {
    error = "the adapter is not open";
    return false;
  }
  FirstFailure failure;
  session_.ReadCapture(deadline, CaptureReadBytes, chunk_);
  if (failure.FailedWith(error)) {
    // Pending frames and requests still reach the caller's lists, so these are worth reading even
    // when Step returns false.
    Finish(records, exchanges);
    return false;
  }
  if (chunk_.bytes.empty() && chunk_.marks.empty()) {
    const CaptureTime now = CaptureTimeOf(SteadyClock::now());
    // The splitter goes first: a frame ended by the silence may be the reply a request waits for,
    // and must reach the pairing before that is flushed.
    splitter_.Flush(now, events_);
    Take(events_, records, exchanges);
    heard_.clear();
    pairing_.Flush(now, heard_);
    for (HeardExchange& x : heard_) exchanges.push_back({std::move(x), header_.wallNsAtZero});
    return true;
  }
  StreamMarksOf(chunk_, marks_);
  splitter_.Feed(chunk_.bytes, marks_, CaptureTimeOf(chunk_.arrival), events_);
  Take(events_, records, exchanges);
  return true;
}

void Capture::Finish(std::vector<CaptureRecord>& records, std::vector<ExchangeRecord>& exchanges) {
  splitter_.Finish(events_);
  Take(events_, records, exchanges);
  heard_.clear();
  pairing_.Finish(heard_);
  for (HeardExchange& x : heard_) exchanges.push_back({std::move(x), header_.wallNsAtZero});
  Close();
}

}  // namespace exchange
