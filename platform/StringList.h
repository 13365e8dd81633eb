// String lists: TStrings (the abstract list of strings with attached object
// references) and TStringList (the concrete, optionally sorted list).
// Attached objects are plain references; the list never frees them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Persistent.h"

namespace orvuzip {

inline constexpr const char* kLineBreak = "\r\n";

class TStrings : public TPersistent {
public:
    const char* ClassName() const override;

    virtual int Count() const = 0;
    virtual std::string Get(int index) const = 0;
    virtual void Put(int index, const std::string& s) = 0;
    virtual TObject* GetObject(int index) const = 0;
    virtual void PutObject(int index, TObject* object) = 0;
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    virtual int Add(const std::string& s);
    int AddObject(const std::string& s, TObject* object);
    void InsertObject(int index, const std::string& s, TObject* object);
    void AddStrings(const TStrings& other);
    virtual int IndexOf(std::string_view s) const;
    int IndexOfObject(const TObject* object) const;

    std::string operator[](int index) const { return Get(index); }

    // Every line followed by CR LF.
    std::string GetText() const;
    // Replaces the contents with the lines of text; a line ends at CR LF, CR or LF.
    void SetText(std::string_view text);

    void Assign(const TPersistent* Source) override;

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate() { if (updateCount_ > 0) --updateCount_; }

protected:
    [[noreturn]] void IndexError(int index) const;
    virtual int CompareStrings(std::string_view a, std::string_view b) const;
    int UpdateCount() const { return updateCount_; }

private:
    int updateCount_ = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
public:
    const char* ClassName() const override;

    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Get(int index) const override;
    void Put(int index, const std::string& s) override;
    TObject* GetObject(int index) const override;
    void PutObject(int index, TObject* object) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    int Add(const std::string& s) override;
    int IndexOf(std::string_view s) const override;

    // Bisection in a sorted list: true when found; index is the place of the
    // match or of the insertion.
    bool Find(std::string_view s, int& index) const;
    void Sort();

    bool Sorted() const { return sorted_; }
    void SetSorted(bool value);
    TDuplicates Duplicates = dupIgnore;
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value);

    std::function<void(TObject* Sender)> OnChange;
    std::function<void(TObject* Sender)> OnChanging;

protected:
    int CompareStrings(std::string_view a, std::string_view b) const override;

private:
    struct Item {
        std::string text;
        TObject* object = nullptr;
    };
    void Changing();
    void Changed();
    void CheckIndex(int index) const;
    void InsertItem(int index, const std::string& s, TObject* object);

    std::vector<Item> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
};

}  // namespace orvuzip
