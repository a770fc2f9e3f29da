# The fuzz targets, one per reader of outside bytes and one for the library's
# streams: fuzz/<name>_fuzzer.cpp.
set(KVX_FUZZ_TARGETS bank hrc object stream text wav)
