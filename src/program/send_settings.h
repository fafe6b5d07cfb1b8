// What a sending run takes from the stored settings.
#pragma once

#include "mailing/sending_run.h"
#include "program/settings.h"

namespace varnolt {

// The pacing of a preset when its name is stored and known, else the stored values.
SendSettings SendSettingsOf(const SettingsValues& settings);

}  // namespace varnolt
