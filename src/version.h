// The program's version; the Windows version resource is generated from it.
#pragma once

inline constexpr const char* __version__ = "1.1.7.60";
