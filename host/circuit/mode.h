// The kind of analysis point under way, which the host operations answer for.
#pragma once

namespace tolvan {

enum class Mode { None, Dc, Tran, Ac };

} // namespace tolvan
