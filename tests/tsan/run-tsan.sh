#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer in a build folder of their own and runs every
# test in which threads meet: the DAZA job's request sequences, the preview player's
# hand-over to the audio thread, the engine's service thread and its build jobs (which
# run outside the engine lock), the chain store, and each
# test that starts a thread of its own (host-state keys, cancels from another thread,
# concurrent file writers, the leavable file read). The job's and the MASTER file engine's
# work pools run at 4 threads (ORVA_THREADS), with their own tests and the cancels and
# unloads raised in the middle of their pieces.
#   tests/tsan/run-tsan.sh [gtest filter]      (default: all of those)
# ORVA_TSAN_DIR names the build folder (default build/tsan); ORVA_TSAN_JOBS the number of
# compile jobs (default 2). Exits non-zero on a failing test or any race report.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# Each pattern must name at least one test, so that a renamed test is not quietly dropped.
patterns=(
  'Job*' 'PreviewPlayer*' 'Engine*' 'EngineBuildThreads*' 'ChainStoreFiles*' 'CaptureJob*'
  'ToneLoopBuild.AStopEndsTheBuildBeforeItsNextStageAndKeepsNothing'
  'HostState.KeysCanBeReadAndWrittenFromSeveralThreads'
  'NoiseReduction.CancelledRunLeavesTheTakeUnchanged'
  'PreparationPassCache.CancelledRunThenRerunEqualsAnUninterruptedRun'
  'TakeAnalysis.ACancelDuringTheAnalysisStopsItWithoutAMessage'
  'AudioFileReader.ACancelFromAnotherThreadStopsALongDecode'
  'AtomicReplaceFile.ConcurrentWritersAndReadersAlwaysSeeOneWholeFile'
  'KWeighting.ConcurrentFirstCallsOfInitKWeighting48kAgree'
  'AudioFileLeavable*' 'AudioFileRanges*'
  'InstanceLinkThreads*' 'MasterServiceThreads*'
  'FileEngineThreads*' 'FileEngineTest.ALoadDuringTheRenderMastersTheNewFileSilently'
  'FileEngineTest.CancelAndUnloadEndEveryStepAtOnceOnFourThreads' 'FileEngineTest.SavedMastersMeetTheStreamingTarget'
  'ResultFingerprint.MasteredSongAndItsReport' 'ResultFingerprint.ExcerptCalibration'
  'SongMeter.ASongMeasuredOnAPoolEqualsOnePlainWalk' 'SongMeter.ASongWalkStopsWhereItIsAsked'
  'WorkPool*' 'CancelLatency*' 'BufferMeasures.TruePeakInRangesEqualsThePlainWalk'
  'ControlGrid.BandsMeasuredTogetherEqualEachAlone' 'LevelMeasures.OneWalkEqualsTheSeparateMeasures'
  'LevelMeasures.ReferenceWithBandsEqualsTheSeparateMeasures'
  'SectionCascade*' 'ControlGrid.WalksInPiecesKeepTheBitsOfOneWalkFromTheStart'
  'TakeAnalyser.OnAPool*' 'DecimateBlackman.EveryOutputMatchesThePlainSumsToTheBit' 'FrameLoudness*'
  'CurveSmoothing.CurvesInPiecesAreTheSameForAnyThreads' 'BufferMeasures.LoudnessOfALongTakeIsTheSameForAnyThreads'
  'LevelMeasures.ALongTakeIsMeasuredAlikeOnAnyThreads' 'BufferMeasures.WeightedFramesInLanesAreEachPiecesOwnWalk'
  'SampleSpares.ThreadsLendAndKeepAtOnce'
)
filter=${1:-$(IFS=:; echo "${patterns[*]}")}
build=${ORVA_TSAN_DIR:-$top/build/tsan}
jobs=${ORVA_TSAN_JOBS:-2}

# Only the test files that hold tests of the filter are built: the rest of the unit
# tests never run here. A test is found by its TEST line, so a filter is a list of
# "Suite*", "Suite.Name" or "Suite.Prefix*" patterns.
files=()
IFS=: read -r -a wanted <<<"$filter"
for p in "${wanted[@]}"; do
  case "$p" in
    *.*) suite=${p%%.*}; name=${p#*.}
         case "$name" in *\*) name="${name%\*}[A-Za-z0-9_]*" ;; esac
         regex="^[[:space:]]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\([[:space:]]*${suite}[[:space:]]*,[[:space:]]*${name}[[:space:]]*\\)" ;;
    *\*) regex="^[[:space:]]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\([[:space:]]*${p%\*}[A-Za-z0-9_]*[[:space:]]*," ;;
    *) regex="^[[:space:]]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\([[:space:]]*${p}[[:space:]]*," ;;
  esac
  while IFS= read -r f; do files+=("${f#"$top/tests/"}"); done < <(grep -lE "$regex" "$top"/tests/*/*.cpp || true)
done
if [ ${#files[@]} -eq 0 ]; then
  echo "run-tsan: no test file holds a test of $filter" >&2
  exit 1
fi
sources=$(printf '%s\n' "${files[@]}" | sort -u | paste -sd';')

# -O1 with line tables only: it builds in about two thirds of the time of -O2 with full
# debug information, and the race reports still name file and line. GCC, whose runtime
# lets the tests' counting allocator stand in for operator new.
CC=${ORVA_TSAN_CC:-gcc} CXX=${ORVA_TSAN_CXX:-g++} \
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_PROGRAM=OFF -DORVA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DORVA_SANITIZE=thread -DORVA_UNIT_TEST_FILES="$sources" >/dev/null
cmake --build "$build" -j"$jobs" --target orva_unit_tests

if [ $# -eq 0 ]; then
  for p in "${patterns[@]}"; do
    listed=$("$build/tests/orva_unit_tests" --gtest_list_tests --gtest_filter="$p")
    if ! grep -q '^  ' <<<"$listed"; then
      echo "run-tsan: no test matches $p" >&2
      exit 1
    fi
  done
fi

export ORVA_DATA_DIR="$build/test-data-dir"
export ORVA_THREADS=${ORVA_THREADS:-4}
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
# The tests run in ORVA_TSAN_SHARDS processes side by side (default: one per processor),
# the longest of them first.
export ORVA_SHARE_FIRST=FileEngineTest.CancelAndUnloadEndEveryStepAtOnceOnFourThreads:ResultFingerprint.ExcerptCalibration:FileEngineTest.ALoadDuringTheRenderMastersTheNewFileSilently:ResultFingerprint.MasteredSongAndItsReport:CancelLatency.EveryMomentOfAnalysisAndPassAtFourThreads:FileEngineTest.SavedMastersMeetTheStreamingTarget:SongMeter.ASongMeasuredOnAPoolEqualsOnePlainWalk:FileEngineThreads.DestroyingTheEngineMidPassEndsThePassAtOnce:CancelLatency.EveryMomentOnARawSpokenTakeAtFourThreads
ORVA_SHARES=${ORVA_TSAN_SHARDS:-$(nproc)} exec "$top/tests/support/run-shares.sh" "$build/tests/orva_unit_tests" "$filter"
