#!/usr/bin/env bash
# Builds the unit tests with ThreadSanitizer in a build folder of their own and runs every
# test in which threads meet: the DAZA job's request sequences, the preview player's
# hand-over to the audio thread, the engine's service thread and its build jobs (which
# run outside the engine lock), the chain store, and each
# test that starts a thread of its own (host-state keys, cancels from another thread,
# concurrent file writers, the leavable file read). The job's work pool runs at 4 threads
# (ORVA_THREADS), with its own tests and the cancels raised in the middle of its pieces.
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

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_PROGRAM=OFF -DORVA_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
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
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$build/tests/orva_unit_tests" --gtest_filter="$filter"
