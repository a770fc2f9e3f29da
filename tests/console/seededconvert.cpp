// kvx_seeded_convert: one conversion as kvx_console runs it, with the shared
// random generator seeded from the command line instead of the tick count,
// so that two builds of the engine can be held to the same dithered output.
// It is a test program and never shipped.
//
//   kvx_seeded_convert <inwav> <outwav> <fq> <set_fq> <bits> <quality> <seedIJ> <seedKL>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "engine/accessories.h"
#include "engine/resampler.h"
#include "engine/startup.h"

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: kvx_seeded_convert <inwav> <outwav> <fq> <set_fq> <bits> <quality> "
                 "<seedIJ> <seedKL>\n");
    return 2;
  }
  try {
    kvx::ScopedStartUp startUp;
    kvx::SharedRandomGenerator().Init(std::stoi(argv[7]), std::stoi(argv[8]));
    const int32_t cancelFlag = 0;
    std::unique_ptr<kvx::TRESAMPLER> engine =
        kvx::TRESAMPLER::Create(argv[1], argv[2], std::stoi(argv[4]), std::stoi(argv[5]),
                                std::stoi(argv[6]), 1, std::stod(argv[3]));
    engine->Process(&cancelFlag, nullptr, nullptr);
    engine->Destroy();
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
