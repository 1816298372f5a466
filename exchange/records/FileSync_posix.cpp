/*
 * Success covers only data stdio has already handed to the descriptor.
 */
#include <unistd.h>

#include "exchange/records/OutputFile.h"

namespace exchange {

bool SyncToDisk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

}  // namespace exchange
