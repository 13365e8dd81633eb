/*
 * Plays the user of a multi-disk set by turning each next-disk prompt into OK or Cancel. The
 * handler passes the prompt text on, the disk number is parsed out of it, and the reply comes from
 * the queued steps first, then from the disk set. Each prompt is recorded before the reply is
 * chosen, so cancelled ones are listed too.
 */
#include "support/DiskChanger.h"

#include "archive/zsStrings.h"
#include "platform/UserInterface.h"

namespace orvuzip::test {

namespace {

// The disk number a next-disk prompt asks for; 0 for any other text.
int DiskNumberOfPrompt(const std::string& text) {
    const std::string head = LoadZipStr(IDS_INSERTDISK);
    const std::string tail = LoadZipStr(IDS_OFMULTIDISKSET);
    // The size test leaves at least one character for the number and keeps head and tail from
    // matching overlapping text.
    if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (number.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(number);
}

}  // namespace

TDiskChanger& TDiskChanger::Insert(std::shared_ptr<TSimulatedMedium> medium) {
    script_.push_back({Step::insert, std::move(medium)});
    return *this;
}

TDiskChanger& TDiskChanger::KeepDisk() {
    script_.push_back({Step::keep, nullptr});
    return *this;
}

TDiskChanger& TDiskChanger::Cancel() {
    script_.push_back({Step::cancel, nullptr});
    return *this;
}

THandleMessageEvent TDiskChanger::Handler() {
    // The lambda captures this, so the changer must outlive the handler.
    return [this](TObject*, int MessageID, const std::string& Msg1, const std::string&, uint32_t, int& Return) {
        if (MessageID == IDS_INSERTDISK) Return = Answer(Msg1);
    };
}

int TDiskChanger::Answer(const std::string& text) {
    constexpr int kPatience = 10;
    const int disk = DiskNumberOfPrompt(text);
    // Compared before the push, while back() is still the previous prompt. The first request
    // counts 0, so the eleventh in a row reaches 10 and is cancelled.
    sameDiskAsked_ = !prompts_.empty() && DiskNumberOfPrompt(prompts_.back()) == disk ? sameDiskAsked_ + 1 : 0;
    prompts_.push_back(text);
    // These cancels leave the script alone, so its next step stays queued.
    if (disk == cancelDisk_ || sameDiskAsked_ >= kPatience) return IDCANCEL;
    if (script_.empty()) {
        if (disk < 1 || disk > static_cast<int>(set_.size())) return IDCANCEL;
        InsertMedium(root_, set_[static_cast<size_t>(disk - 1)]);
        return IDOK;
    }
    const Step step = script_.front();
    script_.pop_front();
    switch (step.kind) {
    case Step::insert: InsertMedium(root_, step.medium); return IDOK;
    case Step::keep: return IDOK;
    case Step::cancel: return IDCANCEL;
    }
    return IDCANCEL;
}

std::vector<int> TDiskChanger::DisksAsked() const {
    std::vector<int> disks;
    for (const std::string& text : prompts_) disks.push_back(DiskNumberOfPrompt(text));
    return disks;
}

}  // namespace orvuzip::test
