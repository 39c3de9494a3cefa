# cpack runs this after it staged the install (CPACK_PRE_BUILD_SCRIPTS of cmake/Install.cmake):
# make install's record of the folders it made is no file of the package.
file(GLOB_RECURSE kst_records "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/lib/kestrine/install-folders.txt")
if(kst_records)
  file(REMOVE ${kst_records})
endif()
