# komavil-gui's command line: each case's exit status and what it prints. Run without a display,
# so that any case that reached the window system would fail.
# Variables: PROGRAM, VERSION.
set(failures "")

# Runs PROGRAM with the arguments that follow and checks its status and that its standard
# output (out) or standard error (err) matches `pattern`.
function(expect status stream pattern)
    execute_process(COMMAND ${PROGRAM} ${ARGN} RESULT_VARIABLE got OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    set(text "${${stream}}")
    if(NOT got STREQUAL status OR NOT text MATCHES "${pattern}")
        set(failures ${failures}
            "komavil-gui ${ARGN}: status ${got}, output '${out}', errors '${err}'" PARENT_SCOPE)
    endif()
endfunction()

set(usage "^Usage: .*komavil-gui \\[options\\] \\[JOBFILE\\].*--version.*\"--\": komavil-gui -- -job\\.kvl")
expect(0 out "${usage}" --help)
expect(0 out "${usage}" -h)
expect(0 out "^komavil-gui ${VERSION}\nLicense GPLv3\\+: GNU GPL version 3 or later" --version)
# Qt's own options, with their values, are no unknown options.
expect(0 out "^komavil-gui ${VERSION}\n" -platform offscreen -style Fusion -reverse --version)
set(try "\nTry 'komavil-gui --help' for more information\\.\n$")
expect(2 err "^komavil-gui: Unknown option 'bogus'\\.${try}" --bogus)
expect(2 err "^komavil-gui: Unknown option 'x'\\.${try}" -x job.kvl)
expect(2 err "^komavil-gui: Missing value after '--screenshot'\\.${try}" --screenshot)
expect(2 err "^komavil-gui: one job file at most, not 2: a\\.kvl b\\.kvl${try}" a.kvl b.kvl)
# After "--" nothing is an option: "--bogus" is a job file, and a second one is too many.
expect(2 err "not 2: --bogus -x${try}" -- --bogus -x)

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Command line:\n  ${text}")
endif()
