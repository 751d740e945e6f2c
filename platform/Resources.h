// Lookup of the program's built-in resources by type and name, plus resources registered in memory.
//
// Types and names match regardless of letter case, as resource names do on Windows. A resource
// registered in memory hides a built-in one of the same type and name. The bytes returned stay valid
// until that resource is unregistered (built-in ones live for the whole process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// One row of the generated table of embedded files; the table ends with a row of null pointers.
struct BuiltinResource {
    const char* Type;
    const char* Name;
    const unsigned char* Bytes;
    std::size_t Size;
};

// The built-in table. A program that embeds resources links a table made by bw_embed_resources
// (cmake/EmbedResources.cmake), which installs itself before main runs; a program that links none
// has an empty table, so the platform layer carries no program's pictures or songs.
void InstallBuiltinResources(const BuiltinResource* table);
const BuiltinResource* BuiltinResources();

using ResourceBytes = std::span<const std::uint8_t>;

// The bytes of the resource, or nothing when there is no resource of that type and name.
std::optional<ResourceBytes> FindResource(std::string_view type, std::string_view name);

// Makes (or replaces) an in-memory resource; tests and tools use it to stand in for built-in ones.
void RegisterResource(std::string_view type, std::string_view name, std::vector<std::uint8_t> bytes);

// Removes an in-memory resource; the built-in one of that name, if any, is found again.
void UnregisterResource(std::string_view type, std::string_view name);

}  // namespace platform
