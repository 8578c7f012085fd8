# The Windows resources, generated from the project version:
#   QUORVALINTH_VERSION_RC  the version resource alone
#   QUORVALINTH_PROGRAM_RC  the settings program's: the version and the manifest
set(quorvalinth_resource_dir "${PROJECT_BINARY_DIR}/resources/windows")
set(QUORVALINTH_VERSION_RC "${quorvalinth_resource_dir}/Quorvalinth.rc")
set(QUORVALINTH_MANIFEST "${quorvalinth_resource_dir}/Quorvalinth.UI.manifest")
set(QUORVALINTH_PROGRAM_RC "${quorvalinth_resource_dir}/Quorvalinth.UI.rc")
configure_file("${PROJECT_SOURCE_DIR}/resources/windows/Quorvalinth.rc.in" "${QUORVALINTH_VERSION_RC}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/resources/windows/Quorvalinth.UI.manifest"
  "${QUORVALINTH_MANIFEST}" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/resources/windows/Quorvalinth.UI.rc.in" "${QUORVALINTH_PROGRAM_RC}" @ONLY)
# The resource compiler reads the manifest when it builds the program's resources.
set_source_files_properties("${QUORVALINTH_PROGRAM_RC}" PROPERTIES OBJECT_DEPENDS
  "${QUORVALINTH_VERSION_RC};${QUORVALINTH_MANIFEST}")
