# Unity builds: each target's files are compiled a batch at a time, as one unit. Most of what a
# file of this project costs to compile is the JSON, fmt, spdlog and gtest headers and the
# templates they instantiate; in a unit they are read and instantiated once for the batch
# instead of once per file, so a whole build takes a fraction of the time. The code keeps every
# file's own names apart (no helper defined twice, nothing file-local that clashes), so any
# batching compiles; KESTROVA_UNITY_BATCH_SIZE=0 puts each target in a single unit. The test
# command (scripts/test) builds that way on every machine: all of a target's files meet there,
# so a clash that some batching would bring together fails it everywhere, and it takes the
# least processor time.
#
# Touching one file rebuilds its batch: KESTROVA_UNITY_BUILD=OFF compiles file by file, for
# quick rebuilds while editing.

option(KESTROVA_UNITY_BUILD "Compile each target's files in a few large units" ON)
set(KESTROVA_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unit in a unity build (0: one unit per target)")
set(CMAKE_UNITY_BUILD ${KESTROVA_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KESTROVA_UNITY_BATCH_SIZE})
