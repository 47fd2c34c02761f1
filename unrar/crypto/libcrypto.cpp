#include "crypto/libcrypto.hpp"

#include <dlfcn.h>
#include <openssl/opensslv.h>

namespace vellumox::engine::crypto {
namespace {

#define VELLUMOX_STRINGIFY2(x) #x
#define VELLUMOX_STRINGIFY(x) VELLUMOX_STRINGIFY2(x)
// The library of the major version the engine was built against.
constexpr const char* kLibraryName = "libcrypto.so." VELLUMOX_STRINGIFY(OPENSSL_VERSION_MAJOR);

bool load(LibCrypto& table) {
  // Never unloaded: key holders may free their objects until the process ends.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  bool complete = true;
#define VELLUMOX_RESOLVE(name)                                                  \
  table.name = reinterpret_cast<decltype(table.name)>(::dlsym(library, #name)); \
  complete = complete && table.name != nullptr;
  VELLUMOX_LIBCRYPTO_FUNCTIONS(VELLUMOX_RESOLVE)
#undef VELLUMOX_RESOLVE
  return complete;
}

}  // namespace

const LibCrypto* libcrypto() {
  static LibCrypto table;
  static const bool loaded = load(table);
  return loaded ? &table : nullptr;
}

}  // namespace vellumox::engine::crypto
