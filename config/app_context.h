// The compiled-in start-up configuration of the installer.
#pragma once

#include <cstdint>
#include <span>

#include "host/access.h"
#include "host/app_context.h"

namespace config {

// Builds the whole record. Reads nothing outside the program. A compiled-in
// value that fails to parse ends the calling thread abnormally (throws).
host::AppContext build_app_context();

// The parts, for the record and its tests.
host::ManifestMap make_permission_manifests();
host::ResolvedGrants make_resolved_grants();

// Constant data generated at build time: the page files (tools/asset_table)
// and the window icon's pixels (tools/window_icon).
const host::AssetTable& embedded_asset_table();
std::span<const std::uint8_t> window_icon_rgba();

}  // namespace config
