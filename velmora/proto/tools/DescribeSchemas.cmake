# Runs protoc over the schema files into one descriptor set with imports.
# protoc warns once per file that declares no syntax; the schemas are proto2 by
# having none, so that warning is dropped and everything else passed on.
file(STRINGS "${SCHEMAS}" schemas)
execute_process(
  COMMAND "${PROTOC}" "--proto_path=${ROOT}" "--descriptor_set_out=${OUT}" --include_imports ${schemas}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
string(REGEX REPLACE "[^\n]*No syntax specified for the proto file[^\n]*\n?" "" errors "${errors}")
if(output OR errors)
  message("${output}${errors}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "protoc failed on the schema files")
endif()
