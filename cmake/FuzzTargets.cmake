# The fuzz targets, one per reader of outside bytes: fuzz/<name>_fuzzer.cpp.
set(KVX_FUZZ_TARGETS bank hrc object text wav)
