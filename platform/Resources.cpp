// Resource lookup over the embedded table and the in-memory registrations.
#include "platform/Resources.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform {
namespace {

std::string Folded(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

using Key = std::pair<std::string, std::string>;

struct Registry {
    std::mutex Lock;
    // Held by pointer so that a registration never moves the bytes of another.
    std::map<Key, std::unique_ptr<std::vector<std::uint8_t>>> Entries;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

constexpr BuiltinResource kNoResources[] = {{nullptr, nullptr, nullptr, 0}};

// Set during static initialisation by the embedded table's own initialiser; constant-initialised, so
// it holds the empty table before any dynamic initialiser runs.
std::atomic<const BuiltinResource*> InstalledTable{kNoResources};

}  // namespace

void InstallBuiltinResources(const BuiltinResource* table) {
    InstalledTable.store(table != nullptr ? table : kNoResources, std::memory_order_release);
}

const BuiltinResource* BuiltinResources() {
    return InstalledTable.load(std::memory_order_acquire);
}

std::optional<ResourceBytes> FindResource(std::string_view type, std::string_view name) {
    const Key key{Folded(type), Folded(name)};
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.Lock);
        auto found = registry.Entries.find(key);
        if (found != registry.Entries.end()) {
            return ResourceBytes(found->second->data(), found->second->size());
        }
    }
    for (const BuiltinResource* row = BuiltinResources(); row->Type != nullptr; ++row) {
        if (Folded(row->Type) == key.first && Folded(row->Name) == key.second) {
            return ResourceBytes(row->Bytes, row->Size);
        }
    }
    return std::nullopt;
}

void RegisterResource(std::string_view type, std::string_view name, std::vector<std::uint8_t> bytes) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Lock);
    registry.Entries[Key{Folded(type), Folded(name)}] = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
}

void UnregisterResource(std::string_view type, std::string_view name) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Lock);
    registry.Entries.erase(Key{Folded(type), Folded(name)});
}

}  // namespace platform
