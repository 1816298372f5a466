#include "exchange/serve/Serve.h"

#include <algorithm>

#include "device/ExactSleep.h"
#include "exchange/capture/Capture.h"
#include "exchange/records/FirstFailure.h"
#include "exchange/records/Limits.h"
#include "exchange/session/AdapterSession.h"
#include "protocol/Frame.h"

namespace exchange {
namespace {

using std::chrono::microseconds;

constexpr std::size_t ReadBytes = 4096;
// The last stretch before an answer is due is an exact sleep, not a read
// of the line: a read that sleeps may wake this much late.
constexpr microseconds WakeSlack{200};
// How long after an answer its echo may still come back.
constexpr auto EchoWindow = std::chrono::milliseconds(100);

constexpr std::array<std::string_view, ServeOutcomeCount> OutcomeNames = {
    "answered", "faulted", "no-rule", "not-served", "unheard", "dropped", "stopped", "line-failed",
};

ServeClock::time_point TimeOf(protocol::CaptureTime t) {
  return ServeClock::time_point(std::chrono::duration_cast<ServeClock::duration>(t));
}

// Sleeps until `t`, never waking before it.
void SleepUntil(ServeClock::time_point t) {
  const auto left = t - ServeClock::now();
  if (left > ServeClock::duration::zero()) device::SleepExactly(std::chrono::ceil<microseconds>(left));
}

class AdapterLine final : public ServeLine {
 public:
  AdapterLine(const std::string& device, const protocol::LineSetting& line, const d2xx::DirectionSetting& direction)
      : session_(device, line, direction) {}
  // Opens the adapter and sets its line; false with the reason.
  bool Open(std::string& error) { return session_.OpenFor(error); }
  bool MayComeBack() const override { return true; }
  bool Reopen(std::string& error) override { return session_.OpenFor(error); }
  d2xx::CaptureMarks Marks() const override { return session_.Capabilities().marks; }
  bool Read(ServeClock::time_point deadline, d2xx::CaptureChunk& chunk, std::string& error) override {
    FirstFailure failure;
    session_.ReadCapture(deadline, ReadBytes, chunk);
    return !failure.FailedWith(error);
  }
  bool Break(microseconds length, std::string& error) override {
    FirstFailure failure;
    session_.Break(length);
    return !failure.FailedWith(error);
  }
  bool Write(std::span<const std::uint8_t> bytes, std::string& error) override {
    FirstFailure failure;
    session_.Write(bytes);
    return !failure.FailedWith(error);
  }

 private:
  AdapterSession session_;
};

}  // namespace

std::string_view ServeOutcomeName(ServeOutcome outcome) { return OutcomeNames[static_cast<std::size_t>(outcome)]; }

std::unique_ptr<ServeLine> OpenAdapterLine(const std::string& device, const protocol::LineSetting& line,
                                           std::string& error, const d2xx::DirectionSetting& direction) {
  auto opened = std::make_unique<AdapterLine>(device, line, direction);
  if (!opened->Open(error)) return nullptr;
  return opened;
}

Server::Server(ServeSettings settings, std::unique_ptr<ServeLine> line, sim::DeviceModel model)
    : settings_(settings),
      line_(std::move(line)),
      model_(std::move(model)),
      splitter_(protocol::SplitterSettings{
          protocol::CharacterTime(settings_.line.baud, settings_.line.BitsPerCharacter()), settings_.idleCharacters,
          !d2xx::MarksBreaks(line_->Marks())}) {
  chunk_.bytes.reserve(ReadBytes);
}

bool Server::Step(ServeClock::time_point until, std::vector<ServeRecord>& out, std::string& error) {
  for (;;) {
    auto now = ServeClock::now();
    while (!pending_.empty() && pending_.begin()->first <= now) {
      Pending& p = pending_.begin()->second;
      const bool sent = Answer(p, error);
      if (!sent) {
        p.record.outcome = ServeOutcome::LineFailed;
        p.record.detail = error;
      } else if (p.record.overlapped) {
        ++counts_.overlaps;
        p.record.detail = "went out over another device's answer";
      }
      Count(p.record);
      out.push_back(std::move(p.record));
      pending_.erase(pending_.begin());
      if (!sent) return false;
      now = ServeClock::now();
    }
    if (now >= until) return true;
    auto deadline = until;
    if (!pending_.empty()) deadline = std::min(deadline, pending_.begin()->first - WakeSlack);
    if (deadline <= now) {
      SleepUntil(std::min(until, pending_.begin()->first));
      continue;
    }
    if (!line_->Read(deadline, chunk_, error)) return false;
    if (chunk_.bytes.empty() && chunk_.marks.empty()) {
      splitter_.Flush(ServeClock::now().time_since_epoch(), events_);
    } else {
      StreamMarksOf(chunk_, marks_);
      splitter_.Feed(chunk_.bytes, marks_, chunk_.arrival.time_since_epoch(), events_);
    }
    Hear(events_, out);
  }
}

void Server::Finish(std::vector<ServeRecord>& out) { Settle(ServeOutcome::Stopped, {}, out); }

void Server::LineLost(std::vector<ServeRecord>& out) {
  Settle(ServeOutcome::LineFailed, "the adapter went away before the answer was due", out);
  echo_.clear();
}

void Server::Settle(ServeOutcome outcome, const std::string& detail, std::vector<ServeRecord>& out) {
  splitter_.Finish(events_);
  Hear(events_, out);
  for (auto& [due, p] : pending_) {
    p.record.outcome = outcome;
    p.record.breakSent = false;
    if (!detail.empty()) p.record.detail = detail;
    Count(p.record);
    out.push_back(std::move(p.record));
  }
  pending_.clear();
  scheduler_.Clear();
}

bool Server::IsOwnEcho(const protocol::SplitEvent& e) {
  if (echo_.empty()) return false;
  if (ServeClock::now() > echoUntil_) {
    echo_.clear();
    return false;
  }
  // The break may come back as a mark rather than a 0x00 byte.
  if (echo_.front() == 0x00 && !e.bytes.empty() && e.bytes.front() != 0x00) echo_.pop_front();
  if (e.bytes.empty() || e.bytes.size() > echo_.size() || !std::equal(e.bytes.begin(), e.bytes.end(), echo_.begin())) {
    return false;
  }
  echo_.erase(echo_.begin(), echo_.begin() + static_cast<std::ptrdiff_t>(e.bytes.size()));
  return true;
}

void Server::Hear(std::vector<protocol::SplitEvent>& events, std::vector<ServeRecord>& out) {
  for (protocol::SplitEvent& e : events) {
    if (e.kind == protocol::SplitKind::Break) continue;
    if (IsOwnEcho(e)) {
      ++counts_.echoes;
      continue;
    }
    ServeRecord r;
    r.timeMs = NowMs();
    r.kind = e.kind;
    r.verdict = e.verdict;
    r.request = std::move(e.bytes);
    const bool whole = e.kind == protocol::SplitKind::Frame && e.verdict == protocol::FrameVerdict::Ok;
    const sim::Answer a = whole ? model_.Respond(r.request) : sim::Answer{};
    // Our own answers are not heard here (their echo was taken above): a
    // frame from a served address is another device talking as it.
    if (whole) {
      const std::uint8_t from = protocol::ReadFrame(r.request).header.source;
      if (model_.Serves(from)) {
        ++counts_.byAddress[from].others;
        r.detail = "from served address " + std::to_string(from) + ": another device on the line answers as it too";
      }
    }
    if (!whole) {
      r.outcome = ServeOutcome::Unheard;
    } else if (a.outcome == sim::Answer::Outcome::NotServed) {
      r.outcome = ServeOutcome::NotServed;
    } else if (a.outcome == sim::Answer::Outcome::NoRule) {
      r.outcome = ServeOutcome::NoRule;
    } else {
      const sim::AnswerRule& rule = model_.Rules()[a.rule];
      r.rule = a.rule + 1;
      r.ruleLine = rule.line;
      r.comment = rule.comment;
      r.fault = a.fault;
      r.outcome = a.fault.kind == sim::FaultKind::None ? ServeOutcome::Answered : ServeOutcome::Faulted;
      r.delayUs = std::chrono::duration_cast<microseconds>(a.delay).count();
      if (!a.bytes.empty()) {
        r.breakSent = a.sendBreak && settings_.sendBreak && settings_.line.breakTime.count() > 0;
        r.reply = a.bytes;
        if (pending_.size() >= settings_.maxQueued) {
          r.outcome = ServeOutcome::Dropped;
          r.detail = std::to_string(pending_.size()) + " answers were waiting already";
          r.breakSent = false;
          r.reply.clear();
        } else {
          const ServeClock::time_point heardAt = TimeOf(e.end);
          // The break counted as one character, as a pseudo-terminal sends it.
          const std::size_t characters = r.reply.size() + (r.breakSent ? 1 : 0);
          const sim::AnswerSlot slot =
              scheduler_.Place(a.device, heardAt, a.delay, settings_.line.LineTime(characters));
          r.overlapped = slot.overlaps;
          pending_.emplace(slot.start, Pending{std::move(r), heardAt});
          continue;
        }
      }
    }
    Count(r);
    out.push_back(std::move(r));
  }
  events.clear();
}

bool Server::Answer(Pending& p, std::string& error) {
  ServeRecord& r = p.record;
  const auto start = ServeClock::now();
  r.turnaroundUs = std::chrono::duration_cast<microseconds>(start - p.heardAt).count();
  if (r.breakSent && !line_->Break(settings_.line.breakTime, error)) return false;
  if (!line_->Write(r.reply, error)) return false;
  echo_.clear();
  if (r.breakSent) echo_.push_back(0x00);
  echo_.insert(echo_.end(), r.reply.begin(), r.reply.end());
  echoUntil_ = ServeClock::now() + settings_.line.LineTime(echo_.size()) + EchoWindow;
  return true;
}

void Server::Count(const ServeRecord& r) {
  ++counts_.heard;
  ++counts_.byOutcome[static_cast<std::size_t>(r.outcome)];
  const protocol::FrameView f = protocol::ReadFrame(r.request);
  if (r.kind == protocol::SplitKind::Frame && f.state == protocol::FrameState::Whole && f.checksumOk) {
    ServeCounts::PerAddress& a = counts_.byAddress[f.header.destination];
    ++a.requests;
    if (!r.reply.empty() && r.turnaroundUs) ++a.answered;
    ++counts_.byCommand[f.header.command];
  }
  if (r.rule) ++counts_.byFault[static_cast<std::size_t>(r.fault.kind)];
}

std::string Server::SummaryText() const {
  const auto u = [](std::uint64_t v) { return std::to_string(v); };
  std::string text = "heard: " + u(counts_.heard);
  std::string parts;
  for (std::size_t i = 0; i < ServeOutcomeCount; ++i) {
    if (counts_.byOutcome[i] == 0) continue;
    parts += (parts.empty() ? "" : ", ") + std::string(OutcomeNames[i]) + " " + u(counts_.byOutcome[i]);
  }
  if (!parts.empty()) text += " (" + parts + ")";
  if (counts_.echoes > 0) text += ", own echoes ignored: " + u(counts_.echoes);
  if (counts_.overlaps > 0) text += ", answers over another device's: " + u(counts_.overlaps);
  text += "\n";
  for (std::size_t a = 0; a < counts_.byAddress.size(); ++a) {
    const ServeCounts::PerAddress& c = counts_.byAddress[a];
    if (c.requests == 0 && c.others == 0) continue;
    text += "address " + u(a) + ": " + u(c.requests) + " requests, " + u(c.answered) + " answered";
    if (c.others > 0) text += ", " + u(c.others) + " frames from another device at this address";
    text += "\n";
  }
  for (std::size_t c = 0; c < counts_.byCommand.size(); ++c) {
    if (counts_.byCommand[c] > 0) text += "command " + u(c) + ": " + u(counts_.byCommand[c]) + " requests\n";
  }
  for (std::size_t f = 0; f < counts_.byFault.size(); ++f) {
    if (counts_.byFault[f] > 0) {
      text += "fault " + std::string(sim::FaultName(static_cast<sim::FaultKind>(f))) + ": " + u(counts_.byFault[f]) + "\n";
    }
  }
  const std::vector<sim::AnswerRule>& rules = model_.Rules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    text += "rule " + u(i + 1);
    if (rules[i].line > 0) text += " (line " + u(rules[i].line) + ")";
    text += ": " + u(model_.Matches()[i]) + " matches";
    if (!rules[i].comment.empty()) text += ", " + rules[i].comment;
    text += "\n";
  }
  return text;
}

}  // namespace exchange
