# Makes the folders FOLDERS (paths relative to the install prefix) and every missing folder above
# them, each 0755, before the files are installed into them. Run at install time.
#
# CMake creates the folders it installs into with CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS, but
# through mkdir, whose mode the umask still cuts: under umask 077 they would be 0700. mkdir -m sets
# the mode it is given, and never more than that on the way. Folders that exist already keep the
# mode their owner gave them.

function(veldrane_make_folder path)
  if(IS_DIRECTORY "${path}")
    return()
  endif()
  get_filename_component(parent "${path}" DIRECTORY)
  if(NOT parent STREQUAL path)
    veldrane_make_folder("${parent}")
  endif()
  execute_process(COMMAND mkdir -p -m 0755 -- "${path}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(folder IN LISTS FOLDERS)
  veldrane_make_folder("$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
endforeach()
