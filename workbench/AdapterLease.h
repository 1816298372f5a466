#pragma once
// The adapter as the window hands it out. The device layer has one handle and
// one thread at a time may use it, so a run, a scan, a capture, serving and
// the main window's Send each take the lease before they touch it and give it
// back when done; whoever asks while another holds it is told why it must
// wait, in the holder's words. The pages never ask each other.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>

namespace workbench {

// Who may hold the adapter: a job the workbench started, or the main
// window's Send (which the main window shows for itself).
enum class LeaseHolder : std::uint8_t { WorkbenchJob, WindowSend };

class AdapterLease : public QObject {
  Q_OBJECT

 public:
  // The adapter held; given back when it goes (or is reset). Empty when the
  // lease was refused. On the GUI thread only, as the lease itself.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { Reset(); }
    explicit operator bool() const { return id_ != 0; }
    void Reset();

   private:
    friend class AdapterLease;
    Hold(AdapterLease* lease, std::uint64_t id) : lease_(lease), id_(id) {}
    // The lease may go first when its window is taken apart.
    QPointer<AdapterLease> lease_;
    std::uint64_t id_ = 0;
  };

  explicit AdapterLease(QObject* parent = nullptr) : QObject(parent) {}

  // Takes the adapter for a holder whose `reason` tells others why they
  // wait. Refused while another holds it: the hold is empty and the holder's
  // reason is in `refusal`.
  Hold Take(LeaseHolder holder, const QString& reason, QString& refusal);
  bool Held() const { return holding_ != 0; }
  LeaseHolder Holder() const { return holder_; }
  // Why the adapter is not free now; empty when it is.
  QString BusyText() const { return Held() ? reason_ : QString(); }

 signals:
  // Taken (with the holder's reason) or given back.
  void Changed(bool held, workbench::LeaseHolder holder, const QString& reason);

 private:
  void Give(std::uint64_t id);

  std::uint64_t holding_ = 0;
  std::uint64_t lastId_ = 0;
  LeaseHolder holder_ = LeaseHolder::WorkbenchJob;
  QString reason_;
};

// For a page that may stand alone (no lease: nobody else to wait for): true
// with `hold` taken for a job of the workbench, else false with the
// holder's reason in `refusal`.
bool TakeLease(AdapterLease* lease, const QString& reason, AdapterLease::Hold& hold, QString& refusal);

}  // namespace workbench
