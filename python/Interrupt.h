#pragma once
// Ctrl+C while the module waits on the line with the GIL released. Python's
// own handler only notes a signal for the interpreter to act on later, which
// a thread blocked in the driver never sees; so while a call of ours waits on
// the main thread, our handler takes SIGINT, a watcher thread gives the
// job's stop (the run, the capture, the wait ends within a slice), and once
// the job has returned, the interrupt is handed back to Python as if it had
// come then: KeyboardInterrupt, or whatever handler the script installed.

#include <functional>

namespace python {

class InterruptWatch {
 public:
  // `stop` may be called from the watcher thread, once, while this lives.
  // Only on the main thread, and only while Python handles SIGINT itself;
  // elsewhere the watch does nothing. With the GIL held: an interrupt that
  // Python noted just before is raised here (pybind11::error_already_set).
  explicit InterruptWatch(std::function<void()> stop = {});
  // Restores Python's handler.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  bool Interrupted() const;

 private:
  bool installed_ = false;
};

// With the GIL held, after the watch ended: raises KeyboardInterrupt (as
// pybind11::error_already_set) when an interrupt came, or one that Python
// noted itself meanwhile.
void RaiseIfInterrupted(bool interrupted);

// Called once, at import, on the main thread.
void NoteMainThread();

}  // namespace python
