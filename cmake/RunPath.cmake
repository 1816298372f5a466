# Where the programs look for shared libraries: only where the system looks.
# Ours link nothing but system libraries (the window's module is loaded by its
# full path), so neither the build tree nor the package needs a search path of
# its own. Qt's project set-up adds $ORIGIN ones to the install, and CMake then
# pads the build tree's search path with empty entries to make room for them:
# an empty entry is the working directory, where anyone may put a library.
set(CMAKE_INSTALL_RPATH "")
