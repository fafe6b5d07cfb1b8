// The main window as the mailing commands see it, recording what they asked for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mailing/mailing_window_port.h"
#include "table/record_store.h"

namespace varnolt::testkit {

class FakeWindow : public MailingWindowPort {
public:
    // The filter panel's state: shown with this filter applied to `table` when set.
    RecordStore* table = nullptr;
    std::string filterText;
    bool filterPanelShown = false;

    bool busy = false;
    int busyOnCount = 0;
    bool progressShown = false;
    int progressMaximum = -1;
    std::vector<int> positions;
    int changes = 0;
    std::vector<std::string> tabs;

    void BusyMode(bool on) override {
        busy = on;
        if (on) ++busyOnCount;
    }
    void ShowProgressBar(int maximum) override {
        progressShown = true;
        progressMaximum = maximum;
    }
    // Called after each position: something the person does between two recipients.
    std::function<void(int)> onPosition;
    void SetProgressPosition(int position) override {
        positions.push_back(position);
        if (onPosition) onPosition(position);
    }
    void HideProgressBar() override { progressShown = false; }
    void HideFilterPanel() override {
        if (!filterPanelShown) return;
        filterPanelShown = false;
        filterText.clear();
        if (table) table->ApplyFilter("");
    }
    std::string FilterText() const override { return filterText; }
    void ShowRecipientsTab() override { tabs.push_back("recipients"); }
    void ShowAttachmentsTab() override { tabs.push_back("attachments"); }
    void RecipientsChanged() override { ++changes; }
    std::vector<std::string> runStatus;  // every non-empty status line shown
    std::function<void(const std::string&)> onRunStatus;
    void ShowRunStatus(const std::string& text) override {
        if (!text.empty()) runStatus.push_back(text);
        if (onRunStatus) onRunStatus(text);
    }
    int commandRunningNotices = 0;
    void ShowCommandRunning() override { ++commandRunningNotices; }

    // Shows the panel with this filter applied, as the filter panel's Apply does.
    void ApplyPanelFilter(const std::string& text) {
        filterPanelShown = true;
        filterText = text;
        table->ApplyFilter(text);
    }
};

}  // namespace varnolt::testkit
