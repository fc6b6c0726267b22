// Sync files on arbitrary input: reading the prefix, reading the whole file for a fixed till (keys
// of the seeds' till and back office), gunzip with a limit, and the payload and section decoders.
// Read gives a payload only for bytes whose signature holds, and the prefix it reports is the one
// decodePrefix sees. A payload or section that decodes is sealed and read back unchanged.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "orm/domain/offline/keys.h"
#include "orm/domain/offline/records.h"
#include "orm/domain/offline/config.h"
#include "orm/domain/offline/sync_file.h"

namespace {

namespace offline = ledgerfoil::orm::offline;
using offline::Key32;

constexpr std::string_view kTillId = "7618-85B3-B334-5204";

Key32 seq(uint8_t first) {
  Key32 k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

struct Keys {
  Key32 tillPrivate = seq(1);
  Key32 officeSeed = seq(201);
  std::map<std::string, Key32, std::less<>> trusted{{"ledgerfoil", offline::Ed25519Public(seq(201))}};
};

const Keys& keys() {
  static const Keys* k = new Keys;
  return *k;
}

void tryFile(std::span<const uint8_t> bytes) {
  auto prefix = offline::decodePrefix(bytes);
  if (prefix.ok()) {
    LF_FUZZ_CHECK(prefix->length >= 12 && prefix->length <= bytes.size(), "prefix length");
    auto again = offline::Header::fromJson(prefix->header.toJson());
    LF_FUZZ_CHECK(again.ok() && *again == prefix->header, "header round trip");
  }
  auto r = offline::Read(bytes, kTillId, keys().tillPrivate, keys().trusted);
  LF_FUZZ_CHECK(r.header.has_value() == prefix.ok(), "Read's header is the prefix's");
  if (!prefix.ok()) {
    LF_FUZZ_CHECK(!r.payload.ok() && r.payload.error().message() == prefix.error().message(), "prefix error");
    return;
  }
  LF_FUZZ_CHECK(*r.header == prefix->header, "Read's header is the prefix's");
  if (!r.payload.ok()) return;
  LF_FUZZ_CHECK(bytes.size() >= prefix->length + 64, "room for the signature");
  LF_FUZZ_CHECK(offline::Ed25519Verify(keys().trusted.begin()->second, bytes.first(bytes.size() - 64), bytes.last(64)),
                "a payload without a valid signature");
  LF_FUZZ_CHECK(r.header->recipient_id == kTillId, "read a file for another till");
}

void sealAndRead(const offline::Payload& payload) {
  offline::WriteArgs args;
  args.senderId = "ledgerfoil";
  args.senderSigningSeed = keys().officeSeed;
  args.recipientId = std::string(kTillId);
  args.recipientEncryptionPublic = offline::X25519Public(keys().tillPrivate);
  offline::SealInputs seal;
  seal.ephemeralPrivate = seq(33);
  seal.fileId = "5f0c3e1a-7b2d-4c9e-8f61-2a3b4c5d6e7f";
  auto file = offline::WriteToMemory(args, payload, seal);
  LF_FUZZ_CHECK(file.ok(), "sealing a decoded payload");
  auto r = offline::Read(*file, kTillId, keys().tillPrivate, keys().trusted);
  LF_FUZZ_CHECK(r.payload.ok(), "reading a sealed payload");
  LF_FUZZ_CHECK(r.payload->toText() == payload.toText(), "sealed payload changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tryFile(bytes);

  auto plain = offline::Gunzip(bytes, 1 << 20);
  if (plain.ok()) LF_FUZZ_CHECK(plain->size() <= (1 << 20), "gunzip limit");

  if (auto section = offline::Section::fromText(text); section.ok()) {
    auto again = offline::Section::fromText(section->toText());
    LF_FUZZ_CHECK(again.ok() && again->toText() == section->toText(), "section round trip");
    sealAndRead(offline::Payload{{*section}});
  }
  if (auto payload = offline::Payload::fromText(text); payload.ok()) {
    sealAndRead(*payload);
    // What a till takes from a file: any payload decodes to sections or to one sentence.
    (void)offline::DecodeConfigSections(*payload);
  }
  return 0;
}
