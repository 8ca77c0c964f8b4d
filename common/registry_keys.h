// Registry key names shared by the deliverables.
#pragma once

// DriverModelKey: this, a backslash and the printer driver's or model's name, under HKLM.
inline constexpr char16_t kDriverModelKeyBase[] = u"SOFTWARE\\Corvane Industries, Ltd.\\Lumaro\\Driver\\3.0";
