# One bounded, seeded fuzzing run: a fresh working corpus (new inputs go
# there, never into the seeds in the source tree), then the fuzzer for RUNS
# iterations from seed SEED. Crash inputs land in WORK/ as crash-*, timeout-*
# and the like; replay one with: FUZZER <file>.
# cmake -DFUZZER=... -DSEEDS=... -DWORK=... -DRUNS=... -DSEED=... -DMAX_LEN=...
#       -DLEN_CONTROL=... [-DDICT=...] -P run_fuzzer.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
set(options -runs=${RUNS} -seed=${SEED} -max_len=${MAX_LEN} -len_control=${LEN_CONTROL}
    -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=${WORK}/)
if(DICT)
  list(APPEND options -dict=${DICT})
endif()
execute_process(COMMAND ${FUZZER} ${options} ${WORK}/corpus ${SEEDS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); its input is in ${WORK}/")
endif()
