# Installs the build into a fresh prefix and checks that the programs, their manual pages, the
# launcher, the metainfo, the icons and the job file type land where a desktop looks for them,
# and that the freedesktop and AppStream tools accept them.
# Variables: BUILD_DIR, PREFIX, PROGRAMS (;-list), APP_ID, VERSION, ICON_SIZES (;-list),
# DESKTOP_FILE_VALIDATE, APPSTREAMCLI, GROFF (each may be empty: that check is then skipped).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(failures "")
foreach(program IN LISTS PROGRAMS)
    if(NOT EXISTS ${PREFIX}/bin/${program} OR IS_DIRECTORY ${PREFIX}/bin/${program})
        list(APPEND failures "bin/${program} missing")
    endif()
endforeach()

# Fails unless `text` holds each of the strings that follow.
function(expect_in text what)
    foreach(needle IN LISTS ARGN)
        string(FIND "${text}" "${needle}" at)
        if(at EQUAL -1)
            set(failures ${failures} "${what} lacks '${needle}'" PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

# Runs a checking tool; its complaints, or any output with `quiet`, are failures.
function(expect_accepted what quiet)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE said
                    ERROR_VARIABLE said)
    if(NOT status EQUAL 0 OR (quiet AND NOT said STREQUAL ""))
        set(failures ${failures} "${what}: ${said}" PARENT_SCOPE)
    endif()
endfunction()

# The manual page of every program, which man shows without a warning.
foreach(program IN LISTS PROGRAMS)
    set(page ${PREFIX}/share/man/man1/${program}.1)
    if(NOT EXISTS ${page})
        list(APPEND failures "share/man/man1/${program}.1 missing")
        continue()
    endif()
    file(STRINGS ${page} title REGEX "^\\.TH ")
    string(TOUPPER "${program}" upper)
    expect_in("${title}" "${program}.1 title" ".TH ${upper} 1 " "KomaVil ${VERSION}")
    if(GROFF)
        expect_accepted("groff on ${program}.1" ON
                        ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
                        ${GROFF} -man -Tutf8 -ww -z ${page})
    endif()
endforeach()
if(NOT GROFF)
    message(STATUS "groff not found: the manual pages are not formatted")
endif()

if(NOT "komavil-gui" IN_LIST PROGRAMS)
    if(failures)
        list(JOIN failures "\n  " text)
        message(FATAL_ERROR "Installation incomplete:\n  ${text}")
    endif()
    return()
endif()

set(desktop ${PREFIX}/share/applications/${APP_ID}.desktop)
set(metainfo ${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml)
set(mime ${PREFIX}/share/mime/packages/komavil.xml)
if(NOT EXISTS ${desktop})
    list(APPEND failures "share/applications/${APP_ID}.desktop missing")
else()
    file(READ ${desktop} entry)
    # StartupWMClass is the class Qt gives the program's X11 windows: its application name.
    expect_in("${entry}" "${APP_ID}.desktop" "Exec=komavil-gui %f" "Icon=komavil"
              "MimeType=text/x-komavil-job;" "StartupWMClass=komavil-gui\n")
endif()
if(NOT EXISTS ${metainfo})
    list(APPEND failures "share/metainfo/${APP_ID}.metainfo.xml missing")
else()
    file(READ ${metainfo} component)
    expect_in("${component}" "${APP_ID}.metainfo.xml" "<id>${APP_ID}</id>"
              "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>"
              "<binary>komavil-gui</binary>" "<release version=\"${VERSION}\"")
endif()

# Every size of the icon theme, each PNG of its size (width and height are the big-endian
# words at bytes 16 and 20), and the scalable one.
foreach(size IN LISTS ICON_SIZES)
    set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/komavil.png)
    if(NOT EXISTS ${png})
        list(APPEND failures "share/icons/hicolor/${size}x${size}/apps/komavil.png missing")
        continue()
    endif()
    file(READ ${png} header OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING "${header}" 0 8 width_hex)
    string(SUBSTRING "${header}" 8 8 height_hex)
    math(EXPR width "0x${width_hex}")
    math(EXPR height "0x${height_hex}")
    if(NOT width EQUAL size OR NOT height EQUAL size)
        list(APPEND failures "the ${size}x${size} icon is ${width}x${height}")
    endif()
endforeach()
if(NOT EXISTS ${PREFIX}/share/icons/hicolor/scalable/apps/komavil.svg)
    list(APPEND failures "share/icons/hicolor/scalable/apps/komavil.svg missing")
endif()

if(NOT EXISTS ${mime})
    list(APPEND failures "share/mime/packages/komavil.xml missing")
else()
    file(READ ${mime} types)
    foreach(text "type=\"text/x-komavil-job\"" "pattern=\"*.kvl\"")
        string(FIND "${types}" "${text}" at)
        if(at EQUAL -1)
            list(APPEND failures "komavil.xml lacks ${text}")
        endif()
    endforeach()
endif()
# Where the freedesktop tool is around, the install registers the type: that also proves the
# XML is one it accepts.
find_program(update_mime update-mime-database)
if(update_mime)
    file(READ ${PREFIX}/share/mime/globs2 globs)
    string(FIND "${globs}" "text/x-komavil-job:*.kvl" at)
    if(at EQUAL -1)
        list(APPEND failures "*.kvl is not registered in share/mime/globs2")
    endif()
endif()
if(DESKTOP_FILE_VALIDATE AND EXISTS ${desktop})
    expect_accepted("desktop-file-validate" ON ${DESKTOP_FILE_VALIDATE} ${desktop})
else()
    message(STATUS "desktop-file-validate not found: the launcher is not validated")
endif()
if(APPSTREAMCLI AND EXISTS ${metainfo})
    expect_accepted("appstreamcli validate" OFF ${APPSTREAMCLI} validate --no-net ${metainfo})
else()
    message(STATUS "appstreamcli not found: the metainfo is not validated")
endif()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "Installation incomplete:\n  ${text}")
endif()
message(STATUS "Installed layout checked in ${PREFIX}")
