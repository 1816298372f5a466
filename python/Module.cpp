// The rs485 extension module: the engine the subcommands use, bound for
// Python. Nothing of the engine is written again here: each binding hands its
// arguments to the engine and its results back.
#include <pybind11/pybind11.h>

#include <QCoreApplication>

#include "device/D2XXUnit.h"
#include "python/Errors.h"
#include "python/Frames.h"
#include "python/Interrupt.h"
#include "python/Line.h"
#include "python/Rows.h"
#include "python/Serve.h"
#include "exchange/capture/CaptureFields.h"
#include "exchange/records/RecordFields.h"
#include "exchange/serve/ServeFields.h"
#include "exchange/session/AdapterListing.h"

PYBIND11_MODULE(_rs485, m) {
  m.doc() = "The rs485-monitor engine: exchanges judged as `send` and `run` judge them, frame lists, listening, "
            "serving with a Python handler, pcapng and JSON Lines as the command line writes them.";
  python::NoteMainThread();
  // The serial ports' library wants an application object on its thread.
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "python3";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
  }
  // Failures reach the script as records and exceptions; no box to show.
  D2XXUnit::SetErrorSink([](const D2XXUnit::ErrorBox&) {});
  python::BindErrors(m);
  python::BindRow<exchange::Record>(m, "Record", "One exchange's record: the JSON Lines keys as attributes.");
  python::BindRow<exchange::CaptureRecord>(m, "HeardFrame", "A frame, noise run or break heard, as `listen` records it.");
  python::BindRow<exchange::ExchangeRecord>(m, "HeardExchange", "An exchange paired out of what was heard.");
  python::BindRow<exchange::ServeRecord>(m, "ServedRequest", "A request a served device heard, with what became of it.");
  python::BindRow<exchange::AdapterRow>(m, "Adapter", "An adapter as `list` lists it.");
  python::BindFrames(m);
  python::BindLine(m);
  python::BindServe(m);
}
