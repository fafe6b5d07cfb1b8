// What the mailing commands ask of the main window besides the operator port: the
// progress bar in the status bar, the busy look of Stop, the filter panel and the tabs.
#pragma once

#include <string>

namespace varnolt {

class MailingWindowPort {
public:
    virtual ~MailingWindowPort() = default;

    // On: clears the Stop request and shows Stop in colour. Off: grey Stop, grid focus.
    virtual void BusyMode(bool on) = 0;
    virtual void ShowProgressBar(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void HideProgressBar() = 0;

    // Hides the filter panel when shown, which cancels the filter; otherwise nothing.
    virtual void HideFilterPanel() = 0;
    // The filter text applied from the filter panel; empty when none.
    virtual std::string FilterText() const = 0;

    virtual void ShowRecipientsTab() = 0;
    virtual void ShowAttachmentsTab() = 0;
    // The recipient rows or the current row changed: repaint and refresh the status bars.
    virtual void RecipientsChanged() = 0;
};

}  // namespace varnolt
