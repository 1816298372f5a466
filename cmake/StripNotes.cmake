# Run by CPack on the staged files before it packs them: takes the compiler's
# notes (.comment, .note) out of the stripped binaries and modules, as Debian's own
# packaging does; the plain strip keeps them.
file(GLOB binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
# The window's module.
file(GLOB_RECURSE modules "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/*.so")
list(APPEND binaries ${modules})
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_STRIP_PROGRAM}" --remove-section=.comment --remove-section=.note "${binary}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
