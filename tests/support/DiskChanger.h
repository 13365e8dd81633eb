// A user at a simulated drive: answers the next-disk prompt (message 184)
// by putting a disk into the drive and pressing OK. Scripted steps come
// first (a wrong disk, OK without a change, Cancel); without one it inserts
// the disk of the set that the prompt asks for. Asked for one disk more
// than ten times in a row, the user gives up and cancels.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "components/ZipReader.h"
#include "platform/Drives.h"

namespace orvuzip::test {

class TDiskChanger {
public:
    explicit TDiskChanger(std::string root) : root_(std::move(root)) {}

    // The disks of the set, disk 1 first.
    void UseSet(std::vector<std::shared_ptr<TSimulatedMedium>> set) { set_ = std::move(set); }
    // Steps for the next prompts, in order.
    TDiskChanger& Insert(std::shared_ptr<TSimulatedMedium> medium);
    TDiskChanger& KeepDisk();
    TDiskChanger& Cancel();
    // Cancel whenever disk n is asked for, script or not.
    void CancelWhenAskedFor(int disk) { cancelDisk_ = disk; }

    // For OnHandleMessage; every other message keeps the answer it came with.
    THandleMessageEvent Handler();

    // The texts of the prompts answered, in order.
    const std::vector<std::string>& Prompts() const { return prompts_; }
    // The disk numbers the prompts asked for.
    std::vector<int> DisksAsked() const;

private:
    struct Step {
        enum Kind { insert, keep, cancel } kind;
        std::shared_ptr<TSimulatedMedium> medium;
    };

    // Answers one prompt text; the answer.
    int Answer(const std::string& text);

    std::string root_;
    std::vector<std::shared_ptr<TSimulatedMedium>> set_;
    std::deque<Step> script_;
    std::vector<std::string> prompts_;
    int cancelDisk_ = -1;
    int sameDiskAsked_ = 0;
};

}  // namespace orvuzip::test
