// The unit that makes the test programs' shared precompiled header (tests/CMakeLists.txt):
// the header is all it needs, so it holds nothing of its own.
