/*
 * Success covers only data stdio has already handed to the descriptor.
 */
#include <io.h>

#include "exchange/records/OutputFile.h"

namespace exchange {

bool SyncToDisk(std::FILE* file) { return ::_commit(::_fileno(file)) == 0; }

}  // namespace exchange
