// Writes the seed corpora of the fuzz targets: small valid files of every
// kind the targets read, made by our own writers, one folder per target:
//   make_corpus <corpus folder>
// Folders are created when missing; files of the same name are replaced.
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/startup.h"
#include "engine/wavtool.h"
#include "foundation/arrayansistring.h"
#include "foundation/baseobject.h"
#include "foundation/coll.h"
#include "foundation/hashtable.h"
#include "foundation/hrc.h"
#include "foundation/rscbuffer.h"
#include "foundation/rscfilebank.h"
#include "foundation/rscopen.h"
#include "tests/support/bytes.h"
#include "tests/support/wavbuilder.h"

namespace {

using kvx::test::AppendLE16;
using kvx::test::AppendLE24;
using kvx::test::Bytes;

std::string root;

std::string Folder(const std::string& target) {
  const std::string path = root + "/" + target;
  ::mkdir(path.c_str(), 0755);
  return path;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::unique_ptr<kvx::TBINARYRESOURCE> file = kvx::CreateBinary(path);
  file->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  kvx::DestroyResource(file);
}

// ------------------------------------------------------------------ WAV --

// `frames` frames of a ramp through the writer, in its encoding for `bits`.
void WriterWav(const std::string& path, int32_t bits, int32_t channels, int32_t rate,
               int32_t frames) {
  kvx::TWAVWRITER writer(path, bits, channels, rate);
  const int32_t bytes = frames * writer.BytesPerFrame();
  Bytes data(static_cast<size_t>(bytes));
  for (int32_t i = 0; i < bytes; ++i)
    data[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 37 + 5);
  writer.WriteFrames(data.data(), frames);
  writer.Destroy();
}

void WavSeeds() {
  using namespace kvx::test;
  const std::string dir = Folder("wav");
  WriterWav(dir + "/writer_8_mono.wav", 8, 1, 8000, 7);
  WriterWav(dir + "/writer_16_stereo.wav", 16, 2, 44100, 6);
  WriterWav(dir + "/writer_24_mono.wav", 24, 1, 48000, 5);
  WriterWav(dir + "/writer_32f_stereo.wav", 32, 2, 96000, 4);
  WriterWav(dir + "/writer_64f_mono.wav", 64, 1, 22050, 3);
  // More than two channels: the extensible header.
  WriterWav(dir + "/writer_16_six.wav", 16, 6, 48000, 3);
  WriterWav(dir + "/writer_32f_three.wav", 32, 3, 44100, 2);
  // Layouts the writer does not produce but the reader accepts.
  WriteBytes(dir + "/pcm32_stereo.wav",
             CanonicalWav(PcmFormat(32, 2), Pcm32({-2147483647 - 1, 2147483647, 0, -1})));
  WavFormat twenty = PcmFormat(24, 1);
  twenty.bitsPerSample = 20;
  WriteBytes(dir + "/pcm20_in_24.wav", CanonicalWav(twenty, Pcm24({-8388608, 8388607, 16})));
  WriteBytes(dir + "/list_odd_before_data.wav", WavBuilder()
                                                    .Fmt(PcmFormat(16, 1))
                                                    .Chunk("LIST", {'I', 'N', 'F', 'O', 'x'})
                                                    .Data(Pcm16({1, -2, 300}))
                                                    .Build());
  WriteBytes(dir + "/data_before_fmt.wav",
             WavBuilder().Data(Pcm8({0, 128, 255, 7})).Fmt(PcmFormat(8, 2)).Build());
  Bytes extended = FormatChunkData(FloatFormat(32, 1));
  extended.push_back(0);  // cbSize of an 18-byte "fmt " chunk
  extended.push_back(0);
  WriteBytes(dir + "/fmt18_float.wav",
             WavBuilder().Chunk("fmt ", extended).Data(Float32({0.5f, -1.5f})).Build());
  // The extensible format as other programs write it: 24 and 32-bit integer,
  // float, 20 valid bits in 24, eight channels, a longer extension.
  WriteBytes(dir + "/ext_pcm24_stereo.wav",
             ExtensibleWav(PcmFormat(24, 2), {22, 24, 0x3, 1}, Pcm24({1, -1, 8388607, -8388608})));
  WriteBytes(dir + "/ext_pcm32_mono.wav",
             ExtensibleWav(PcmFormat(32, 1), {22, 32, 0x4, 1}, Pcm32({5, -5})));
  WriteBytes(dir + "/ext_float32_stereo.wav",
             ExtensibleWav(FloatFormat(32, 2), {22, 32, 0, 3}, Float32({0.5f, -0.25f})));
  WriteBytes(dir + "/ext_pcm20_in_24.wav",
             ExtensibleWav(PcmFormat(24, 1), {22, 20, 0x4, 1}, Pcm24({16, -16, 0})));
  WriteBytes(dir + "/ext_pcm16_eight.wav",
             ExtensibleWav(PcmFormat(16, 8), {22, 16, 0x63F, 1}, Pcm16({1, 2, 3, 4, 5, 6, 7, 8})));
  Bytes longer = ExtensibleChunkData(PcmFormat(16, 3), {24, 16, 0x7, 1});
  longer.insert(longer.end(), {0, 0});
  WriteBytes(dir + "/ext_extension_24.wav",
             WavBuilder().Chunk("fmt ", longer).Data(Pcm16({1, 2, 3})).Build());
  WriteBytes(dir + "/zero_id_ends_walk.wav", WavBuilder()
                                                 .Fmt(PcmFormat(16, 2))
                                                 .Data(Pcm16({1, 2, 3, 4}))
                                                 .Chunk(std::string("\0\0\0\0", 4), {1, 2})
                                                 .Chunk("data", {5, 6, 7, 8})
                                                 .Build());
  // RF64 and BW64 with their sizes in "ds64", one with a table entry.
  for (const char* id : {"RF64", "BW64"}) {
    WriteBytes(dir + (id[0] == 'R' ? "/rf64.wav" : "/bw64.wav"),
               WavBuilder()
                   .RiffId(id)
                   .RiffSize(0xFFFFFFFF)
                   .Chunk("ds64", Ds64ChunkData(80, 8, 2))
                   .Fmt(PcmFormat(16, 2))
                   .ChunkDeclaring("data", 0xFFFFFFFF, Pcm16({1, 2, 3, 4}))
                   .Build());
  }
  WriteBytes(dir + "/rf64_table.wav", WavBuilder()
                                          .RiffId("RF64")
                                          .RiffSize(0xFFFFFFFF)
                                          .Chunk("ds64", Ds64ChunkData(106, 8, 2, {{"LIST", 6}}))
                                          .Fmt(PcmFormat(16, 2))
                                          .ChunkDeclaring("LIST", 0xFFFFFFFF, Bytes(6))
                                          .Data(Pcm16({1, 2, 3, 4}))
                                          .Build());
  WriteBytes(dir + "/wave64.w64",
             Wave64Builder().Fmt(PcmFormat(24, 1)).Data(Pcm24({1, -1, 8388607})).Build());
  WriteBytes(dir + "/wave64_ext.w64",
             Wave64Builder()
                 .ForeignChunk({1, 2, 3})
                 .Chunk("fmt ", ExtensibleChunkData(FloatFormat(32, 2), {22, 32, 0x3, 3}))
                 .Data(Float32({0.5f, -0.25f}))
                 .Build());
  // Sizes that writers into a pipe leave, and a file cut short.
  WriteBytes(dir + "/pipe_ffmpeg.wav", WavBuilder()
                                           .RiffSize(0xFFFFFFFF)
                                           .Fmt(PcmFormat(16, 1))
                                           .ChunkDeclaring("data", 0xFFFFFFFF, Pcm16({1, 2, 3}))
                                           .Build());
  WriteBytes(dir + "/pipe_data0.wav", WavBuilder()
                                          .RiffSize(36)
                                          .Fmt(PcmFormat(16, 1))
                                          .ChunkDeclaring("data", 0, Pcm16({1, 2}))
                                          .Build());
  WriteBytes(dir + "/pipe_rf64.wav", WavBuilder()
                                         .RiffId("RF64")
                                         .RiffSize(0xFFFFFFFF)
                                         .Chunk("ds64", Ds64ChunkData(0, 0, 0))
                                         .Fmt(PcmFormat(8, 1))
                                         .ChunkDeclaring("data", 0xFFFFFFFF, Pcm8({1, 2, 3}))
                                         .Build());
  WriteBytes(dir + "/pipe_wave64.w64",
             Wave64Builder()
                 .FileSize(~uint64_t{0})
                 .Fmt(PcmFormat(16, 2))
                 .ChunkDeclaring("data", 0x7FFFFFFFFFFFFFFF, Pcm16({1, 2, 3, 4, 5}))
                 .Build());
  WriteBytes(dir + "/cut_off.wav", WavBuilder()
                                       .RiffSize(36 + 400)
                                       .Fmt(PcmFormat(16, 2))
                                       .ChunkDeclaring("data", 400, Pcm16({1, 2, 3, 4, 5}))
                                       .Build());
}

// ----------------------------------------------------------------- text --

// The text target's input: its control bytes (buffer size, long line, seek
// position, read count), then the file.
void TextSeed(const std::string& name, uint16_t bufferSize, uint8_t longLine, uint16_t seek,
              uint8_t readCount, const std::string& content) {
  Bytes bytes;
  AppendLE16(bytes, bufferSize);
  bytes.push_back(longLine);
  AppendLE16(bytes, seek);
  bytes.push_back(readCount);
  bytes.insert(bytes.end(), content.begin(), content.end());
  WriteBytes(Folder("text") + "/" + name, bytes);
}

void TextSeeds() {
  TextSeed("lf.txt", 4096, 0, 2, 1, "a\nb");
  TextSeed("crlf_empty.txt", 4096, 0, 3, 2, "a\r\n\r\nb");
  TextSeed("end_at_end.txt", 256, 0, 0, 0, "a\n\n");
  TextSeed("cr_only.txt", 256, 0, 5, 3, "one\rtwo\r\rthree\r");
  // A CR LF pair across the first buffer boundary.
  TextSeed("split_pair.txt", 256, 0, 200, 7, std::string(255, 'x') + "\r\nnext\n");
  TextSeed("nul_bytes.txt", 300, 0, 1, 4, std::string("a\0b\nc\0", 6));
  // One line lengthened past the longest delivered whole.
  TextSeed("long_line.txt", 4096, 0xF4, 2, 0, "ab\ncd\r\nef");
  TextSeed("long_line_odd_buffer.txt", 777, 0xFF, 0, 9, "no end in this body");
}

// ------------------------------------------------------------------ HRC --

void HrcSeeds() {
  const std::string dir = Folder("hrc");
  std::vector<std::pair<std::string, Bytes>> samples;
  const std::string text =
      "The quick brown fox jumps over the lazy dog. The quick brown fox jumps again. ";
  samples.push_back({"text", Bytes(text.begin(), text.end())});
  samples.push_back({"zeros", Bytes(300, 0)});
  Bytes pattern;
  for (int i = 0; i < 500; ++i) pattern.push_back(static_cast<uint8_t>("ABCDEFG"[i % 7]));
  samples.push_back({"pattern", pattern});
  Bytes noise;
  uint32_t state = 12345;
  for (int i = 0; i < 200; ++i) {
    state = state * 1103515245u + 12345u;
    noise.push_back(static_cast<uint8_t>(state >> 24));
  }
  samples.push_back({"noise", noise});
  samples.push_back({"empty", {}});

  for (const auto& [name, data] : samples) {
    for (bool fast : {true, false}) {
      kvx::TBINARYBUFFER block;
      kvx::WriteHRCBlock(block, data.data(), static_cast<int64_t>(data.size()), fast);
      block.SetPosition(0);
      // Seeds are small: their lengths are int32.
      std::unique_ptr<uint8_t[]> bytes =
          block.ReadToNewBuffer(static_cast<int32_t>(block.GetLength()));
      const std::string suffix = fast ? "_fast" : "_full";
      // Mode 0: the block itself.
      Bytes load{0};
      load.insert(load.end(), bytes.get(), bytes.get() + block.GetLength());
      WriteBytes(dir + "/block_" + name + suffix, load);
      // Mode 1: the output size, then the token stream after the header.
      Bytes stream{1};
      AppendLE24(stream, static_cast<uint32_t>(data.size()));
      stream.insert(stream.end(), bytes.get() + 12, bytes.get() + block.GetLength());
      WriteBytes(dir + "/stream_" + name + suffix, stream);
    }
    // Modes 2 and 3: data to compress in full and in fast mode.
    for (uint8_t mode : {2, 3}) {
      Bytes raw{mode};
      raw.insert(raw.end(), data.begin(), data.end());
      WriteBytes(dir + "/data_" + name + (mode == 3 ? "_fast" : "_full"), raw);
    }
  }
}

// -------------------------------------------------------------- objects --

// The object's record, and the record wrapped in an HRC block.
void ObjectSeed(const std::string& name, const kvx::TBASEOBJECT& object) {
  const std::string dir = Folder("object");
  object.SaveToName(dir + "/" + name);
  object.SaveHRC(dir + "/" + name + "_hrc");
}

void ObjectSeeds() {
  kvx::TARRAYANSISTRING strings;
  for (const char* text : {"", "alpha", "beta gamma", "%PATH%"}) strings.Add(text);
  ObjectSeed("string_array", strings);

  kvx::THASHTABLEANSISTRING table(113);
  for (const char* key : {"one", "two", "three"})
    table.Add(std::make_unique<kvx::THASHTABLEANSISTRINGITEM>(key));
  ObjectSeed("string_table", table);

  kvx::TENVIRONMENT environment(113);
  environment.SetVariable("PATH", "/bin:/usr/bin");
  environment.SetVariable("EMPTY", "");
  ObjectSeed("environment", environment);

  kvx::TCOLLECTION collection(4, 2);
  collection.InsertAt(0, std::make_unique<kvx::TARRAYANSISTRING>(strings));
  collection.InsertAt(1, std::make_unique<kvx::TENVIRONMENTITEM>("NAME", "value"));
  collection.InsertAt(2, std::make_unique<kvx::TCOLLECTION>());
  collection.InsertAt(3, std::make_unique<kvx::THASHTABLEITEM>());
  ObjectSeed("collection", collection);
}

// Records whose items are HRC blocks, and blocks that unpack to many items:
// the shapes whose memory the loader's allowance bounds, here small enough
// to load.
void WrappedObjectSeeds() {
  const std::string dir = Folder("object");
  // A collection of 16 blocks, each a string array of one long string.
  kvx::TBINARYBUFFER items;
  kvx::WriteInt32(items, kvx::TCOLLECTION::kClass.id);
  kvx::WriteInt32(items, 1);
  kvx::WriteInt32(items, 16);
  for (int i = 0; i < 16; ++i) {
    kvx::TARRAYANSISTRING one;
    one.Add(std::string(static_cast<size_t>(100 * (i + 1)), 'x'));
    one.SaveHRC(items);
  }
  const auto length = static_cast<int32_t>(items.GetLength());
  items.SetPosition(0);
  std::unique_ptr<uint8_t[]> record = items.ReadToNewBuffer(length);
  WriteBytes(dir + "/collection_of_blocks", Bytes(record.get(), record.get() + length));
  // The same wrapped once more: blocks inside a block.
  items.WriteHRC(dir + "/block_of_blocks");

  kvx::TARRAYANSISTRING empties;
  for (int i = 0; i < 1000; ++i) empties.Add("");
  empties.SaveHRC(dir + "/many_strings_hrc");

  kvx::TCOLLECTION bare;
  for (int i = 0; i < 1000; ++i) bare.Add(std::make_unique<kvx::TBASEOBJECT>());
  bare.SaveHRC(dir + "/many_items_hrc");

  kvx::THASHTABLEANSISTRING wide(4000);
  wide.AddKey("key");
  wide.SaveHRC(dir + "/wide_table_hrc");
}

// ---------------------------------------------------------------- banks --

Bytes ReadBytes(const std::string& path) {
  std::unique_ptr<kvx::TBINARYRESOURCE> file = kvx::OpenBinary(path);
  const auto length = static_cast<int32_t>(file->GetLength());
  std::unique_ptr<uint8_t[]> bytes = file->ReadToNewBuffer(length);
  kvx::DestroyResource(file);
  return Bytes(bytes.get(), bytes.get() + length);
}

// A bank built by `fill` in a scratch file, as the bank target's input:
// the first byte 0 (open and walk) or 1 (also change and reopen), then the
// container.
void BankSeed(const std::string& name, const std::function<void(kvx::TFILEBANK&)>& fill) {
  const std::string scratch = root + "/bank.tmp";
  {
    std::unique_ptr<kvx::TFILEBANK> bank = kvx::TFILEBANK::CreateNew(scratch);
    fill(*bank);
    bank->Destroy();
  }
  const Bytes container = ReadBytes(scratch);
  kvx::EraseResource(scratch);
  for (uint8_t mode : {0, 1}) {
    Bytes seed{mode};
    seed.insert(seed.end(), container.begin(), container.end());
    WriteBytes(Folder("bank") + "/" + name + (mode ? "_changed" : ""), seed);
  }
}

void PutItem(kvx::TFILEBANK& bank, const std::string& path, const std::string& content) {
  kvx::TBANKEDBINARYFILE file(bank, path, kvx::ModeCreate);
  file.Write(content.data(), static_cast<int32_t>(content.size()));
  file.Destroy();
}

void BankSeeds() {
  BankSeed("empty", [](kvx::TFILEBANK&) {});
  BankSeed("tree", [](kvx::TFILEBANK& bank) {
    PutItem(bank, "readme.txt", "A bank of a few items.\r\n");
    PutItem(bank, "sounds/a.wav", "RIFF....WAVE");
    PutItem(bank, "sounds/deep/b.bin", std::string(40, '\x7F'));
    PutItem(bank, "sounds/deep/c.bin", "");
    PutItem(bank, "z", "last");
  });
  BankSeed("erased_and_grown", [](kvx::TFILEBANK& bank) {
    PutItem(bank, "one", "1111");
    PutItem(bank, "two", "2222");
    PutItem(bank, "three", "3333");
    bank.EraseItem("two");
    // Grown while not the last item: moved to the end, its old bytes abandoned.
    kvx::TBANKEDBINARYFILE file(bank, "one", kvx::ModeAppend);
    file.Write("more", 4);
    file.Destroy();
  });
}

// --------------------------------------------------------------- stream --

// The stream target's input: rates, shape (channels and quality), formats,
// seed, threads, four chunk sizes and the output room, then the samples.
void StreamSeed(const std::string& name, uint8_t rates, uint8_t shape, uint8_t formats,
                std::vector<uint16_t> chunks, uint16_t room, size_t sampleBytes) {
  Bytes bytes = {rates, shape, formats};
  AppendLE16(bytes, 1234);  // the dither seed
  bytes.push_back(0);       // threads: as many as allowed
  for (uint16_t chunk : chunks) AppendLE16(bytes, chunk);
  AppendLE16(bytes, room);
  for (size_t i = 0; i < sampleBytes; ++i) bytes.push_back(static_cast<uint8_t>(i * 37 + i / 7));
  WriteBytes(Folder("stream") + "/" + name, bytes);
}

void StreamSeeds() {
  // rates: input rate index + 9 x output rate index (8000, 11025, 22050,
  // 44100, 47999, 48000, 88200, 96000, 192000); shape: channels + 10 x
  // quality; formats: input format index + 6 x output format index.
  StreamSeed("up_mono_16_to_16", 3 + 9 * 5, 1 + 10 * 2, 1 + 6 * 1, {1, 7, 509, 0}, 333, 4000);
  StreamSeed("down_stereo_f32_to_24", 7 + 9 * 3, 2 + 10 * 4, 4 + 6 * 2, {4096, 1, 3, 2}, 1, 9000);
  StreamSeed("odd_ratio_six_24_to_f64", 3 + 9 * 4, 6 + 10 * 1, 2 + 6 * 4, {99, 100, 0, 1}, 2999,
             6 * 3 * 700);
  StreamSeed("far_down_eight_u8_to_u8", 8, 8 + 10 * 0, 0, {17, 0, 0, 0}, 10, 8 * 3000);
  StreamSeed("empty_input", 3 + 9 * 5, 2, 1 + 6 * 3, {1, 1, 1, 1}, 100, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <corpus folder>\n");
    return 2;
  }
  root = argv[1];
  ::mkdir(root.c_str(), 0755);
  try {
    // The class registry, for saving objects.
    kvx::ScopedStartUp startUp;
    WavSeeds();
    TextSeeds();
    HrcSeeds();
    ObjectSeeds();
    WrappedObjectSeeds();
    BankSeeds();
    StreamSeeds();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
