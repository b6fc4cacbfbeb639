// The kind of analysis point under way, which the host operations answer for.
#pragma once

namespace tolvan {

// Held is a transient point at which every transfer holds its last sample,
// whether or not the point begun is one of its instants: the point just
// before a sampling instant.
enum class Mode { None, Dc, Tran, Held, Ac };

} // namespace tolvan
