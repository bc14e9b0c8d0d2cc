# The tests cross-built for Windows (cmake/mingw-w64-posix.cmake) and run
# under Wine. Debian ships GoogleTest for Linux only, so its sources are
# built here with the cross compiler.
set(VEK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: apt-get install googletest)")
if(NOT EXISTS "${VEK_GTEST_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "The Windows tests build GoogleTest from ${VEK_GTEST_SOURCE_DIR} "
                      "(Debian: apt-get install googletest)")
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "The Windows tests run under Wine: apt-get install wine64, "
                      "and configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# SYSTEM: our warnings stay ours, not GoogleTest's headers'.
add_subdirectory("${VEK_GTEST_SOURCE_DIR}" googletest EXCLUDE_FROM_ALL SYSTEM)
# It names its targets GTest::gtest and GTest::gtest_main, as find_package does.

# Wine quiet, in a prefix of this build's own, without the .NET and HTML
# engines it would offer to install at its first start.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${CMAKE_CROSSCOMPILING_EMULATOR})

# The tests that cannot hold on Windows, each with why: the one place they
# are left out. Each is listed by its program, its name and a label that
# names what Windows lacks; CTest shows each as "Not Run (Disabled)" with
# that label, and not-on-windows.txt in the build directory gives the reasons.
# Those marked "not compiled" use calls that Windows has not and are kept
# out of the build by `#ifndef _WIN32` around them. (The cases with FIFOs of
# Translation.GameFileThatIsNoRegularFileIsRefusedAtOnce are kept out so too;
# its cases with directories run.) files_test.cpp is not built at all: see
# tests/CMakeLists.txt.
set(vek_not_on_windows
  "vek_fault_tests TranslationFaults.ACrashAtEveryRequestLeavesEachFileOldOrNew fork: the crash half of the fault sweep kills a forked child at each request (not compiled)"
  "vek_fault_tests TranslationFaults.ACrashWithTheNewFilesWrittenKeepsTheOldOnes fork: a forked child killed after the new files are written (not compiled)"
  "vek_fault_tests ExtractionFaults.ACrashAtEveryRequestLeavesTheOldScriptOrTheNewOne fork: the crash half of the fault sweep kills a forked child at each request (not compiled)"
  "vek_fault_tests ExtractionFaults.ARunWhoseNewScriptIsFinishedIsNeverTakenForALeftover fork: a forked child paused through pipes (not compiled)"
  "vek_fault_tests FullDisk.ScriptThatDoesNotFitIsReportedAndTheOldOneKept mount: a small tmpfs mounted as a full disk (not compiled)"
  "vek_fault_tests FullDisk.TranslationThatDoesNotFitChangesNothing mount: a small tmpfs mounted as a full disk (not compiled)"
  "vek_fault_tests TranslationFaults.EachNewFileIsPrivateUntilItsModeIsSetAndLockedUntilRenamed mode-bits: umask and owner and mode bits of the new files (not compiled)"
  "vek_fault_tests TranslationFaults.AGameFileSwappedForALinkDuringTheRunLendsItNothing symlink: a symbolic link to a set-user-id program, and its mode bits"
  "vek_fault_tests TranslationFaults.EveryWayOfCopyingAndFlushingGivesTheSameFiles linux-requests: counts Linux's own requests (copy_file_range, fsync) of the POSIX file layer"
  "vek_fault_tests TranslationFaults.AnUnlockedExtractionThatSawAFileReplacedSaysSo proc-fd: finds the file behind a descriptor through /proc/self/fd"
  "vek_fault_tests ExtractionFaults.ANewScriptTakenForALeftoverBeforeItIsLockedIsNeverRenamed proc-fd: finds the file behind a descriptor through /proc/self/fd, at the flock request"
  "vek_fault_tests PowerLoss.AfterEveryRequestEachFileIsOldOrNewWholeAndTheRunCompletesAgain proc-fd: the power-loss model finds the file, the position and the mode behind each descriptor through /proc/self/fd (not compiled)"
  "vek_fault_tests TranslationFaults.ALockedRunThatSawAGameFileReplacedStopsWithItsReadError proc-fd: finds the file behind a descriptor through /proc/self/fd, at the read request"
  "vek_fault_tests TranslationFaults.ARefusedReadOfTheKeptExecutableChangesNothing proc-fd: finds the kept executable behind a descriptor through /proc/self/fd, at each request on it"
  "vek_fault_tests ExtractionFaults.AScriptAnEditorSavedMeanwhileIsNeverReplaced open-rename: renames the editor's file over the script while the run holds it open, which Windows refuses"
  "vek_fault_tests ModFaults.ACrashAtEveryRequestOfAnApplyOrARestoreLeavesEachFileOldOrNew fork: the crash half of vek-mod's fault sweep kills a forked child at each request (not compiled)"
  "vek_fault_tests ModFullDisk.AnApplyThatDoesNotFitChangesNothing mount: a small tmpfs mounted as a full disk (not compiled)"
  "vek_tests ModTool.ALockHeldByAnotherRunStopsApplyAndRestore flock: holds flock on the game directory from outside (not compiled)"
  "vek_tests ModTool.AHundredMegabyteModOfCommentsIsReadInTheMemoryOfASmallOne fork: the largest resident size of a forked and executed child, from wait4 (not compiled)"
  "vek_tests ModTool.ManyCopiesOfOneModHoldOneFileOpenForTheLog fork: a forked and executed child under a limit of open files, from setrlimit (not compiled)"
  "vek_tests Translation.OwnerAndModeAreKept chown: files of another owner, made as root (not compiled)"
  "vek_tests Translation.OneRunAtATime flock: holds flock on the game directory from outside (not compiled)"
  "vek_tests ModTool.KeptOriginalsThatOthersMayWriteAreNoBaseForADiff mode-bits: a folder's group and other write bits, which Windows does not have"
  "vek_tests ModTool.ALogFolderThatOthersMayWriteIsRefusedByApplyAndRestore mode-bits: a folder's group and other write bits, and the owner-only mode it is made with, which Windows does not have"
  "vek_tests Translation.ArchiveIsReplacedKeepingItsPermissionBits mode-bits: Windows keeps no group and other bits (0640 reads back as 0666)"
  "vek_tests Translation.NewFilesThatCannotBeCreatedChangeNothing mode-bits: a directory of mode 0555 does not stop writes on Windows"
  "vek_tests Translation.HardLinksKeepTheOldContentsAndSymbolicLinksTheirTargets symlink: symbolic links (not implemented by Wine, a privilege on Windows)"
  "vek_tests GameDir.ScriptNamedAsAGameFileIsRefused symlink: names a game file through a symbolic link"
  "vek_tests GameDir.ScriptBehindASymbolicLinkIsReplacedWhereTheLinkLeads symlink: a script behind a symbolic link, and its mode bits"
  "vek_tests GameDir.ExactNameWinsAndSeveralSpellingsAreNoMatch case: two names that differ in case only cannot both exist on Windows")

set(vek_windows_filter "")
set(vek_not_on_windows_text "")
foreach(entry IN LISTS vek_not_on_windows)
  if(NOT entry MATCHES "^([a-z_]+) ([A-Za-z0-9_.]+) ([a-z-]+): (.+)$")
    message(FATAL_ERROR "tests/windows.cmake: not 'program Test.Name label: reason': ${entry}")
  endif()
  set(program "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(label "${CMAKE_MATCH_3}")
  string(APPEND vek_windows_filter ":${name}")
  string(APPEND vek_not_on_windows_text "${name}: ${CMAKE_MATCH_3}: ${CMAKE_MATCH_4}\n")
  add_test(NAME "${name}" COMMAND ${program} "--gtest_filter=${name}")
  set_tests_properties("${name}" PROPERTIES DISABLED ON LABELS "windows;not-on-windows;${label}")
endforeach()
# The filter that discovery and every run of the programs take.
string(REGEX REPLACE "^:" "-" vek_windows_filter "${vek_windows_filter}")
file(WRITE "${CMAKE_BINARY_DIR}/not-on-windows.txt" "${vek_not_on_windows_text}")
