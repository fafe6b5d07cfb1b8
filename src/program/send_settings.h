// What a sending run takes from the stored settings.
#pragma once

#include "mailing/imap_mailbox.h"
#include "mailing/sending_run.h"
#include "program/settings.h"

namespace varnolt {

// The pacing of a preset when its name is stored and known, else the stored values.
SendSettings SendSettingsOf(const SettingsValues& settings);

// The mailbox bounces are read from; its host is empty when none is set. The user is the
// sender's address unless another is stored.
ImapAccount ImapAccountOf(const SettingsValues& settings);

// Whether the mailings name a mail address to unsubscribe at ("x@y" or "mailto:x@y"), whose
// requests a bounce check then takes; a web form's list is imported by hand instead.
bool UnsubscribesByMail(const SettingsValues& settings);

}  // namespace varnolt
