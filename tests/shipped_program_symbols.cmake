# Fails when the shipped executable holds any symbol of the simulation.
#   cmake -DNM=<nm> -DEXE=<program> -P shipped_program_symbols.cmake
execute_process(COMMAND "${NM}" -C "${EXE}" OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${EXE}: ${errors}")
endif()
# A program without symbols would pass for the wrong reason.
if(NOT symbols MATCHES "platform::is_windows\\(\\)")
  message(FATAL_ERROR "${EXE} holds no platform layer symbols to check")
endif()
string(REGEX MATCHALL "[^\n]*platform::sim::[^\n]*" sim_symbols "${symbols}")
list(LENGTH sim_symbols count)
if(count GREATER 0)
  list(SUBLIST sim_symbols 0 5 shown)
  list(JOIN shown "\n" shown)
  message(FATAL_ERROR "${EXE} holds ${count} symbols of the simulation, among them:\n${shown}")
endif()
