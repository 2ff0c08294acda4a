// A runner that answers from a script: each command whose text starts with a
// given prefix gets the reply set for it (the first matching prefix wins);
// any other command fails. Every command is kept.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/Admin/PowerShellRunnerApi.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"

// Plays the PowerShell runner for tests. Both execute calls go through Find, which stores the
// command text before looking it up, so the kept list also shows commands that had no answer. The
// execute calls return S_OK in either case and report failure through the ok flag alone. Replies
// have to be scripted before the command that needs them is sent, and a narrow prefix before a
// wider one that would also match.
class ScriptedRunner : public vq::com::ComObject<IPowerShellRunner> {
 public:
  struct Answer {
    bool ok = true;
    std::vector<std::u16string> pages;  // one page for ExecuteCommand
  };

  void Reply(const std::u16string& prefix, const std::u16string& reply, bool ok = true) {
    answers_.push_back({prefix, {ok, {reply}}});
  }
  void ReplyPaged(const std::u16string& prefix, std::vector<std::u16string> pages, bool ok = true) {
    answers_.push_back({prefix, {ok, std::move(pages)}});
  }
  const std::vector<std::u16string>& Commands() const { return commands_; }

  HRESULT GetTypeInfoCount(UINT* count) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  HRESULT IsReady(VARIANT_BOOL* ready) override {
    *ready = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT GetVersionMode(LONG* mode) override {
    *mode = 1;
    return S_OK;
  }
  HRESULT GetLastResult(HRESULT* result) override {
    *result = S_OK;
    return S_OK;
  }
  HRESULT ExecuteCommand(BSTR command, BSTR* output, VARIANT_BOOL* ok) override {
    const struct Answer* answer = Find(command);
    // Only the first page is used here. A command with no answer, or an answer with no pages,
    // yields an empty BSTR, while a failing answer still delivers its text.
    std::u16string text = answer && !answer->pages.empty() ? answer->pages.front() : u"";
    *output = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    *ok = answer && answer->ok ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT ExecuteCommandPaged(BSTR command, IPowerShellOutputPager** pager, VARIANT_BOOL* ok) override {
    const struct Answer* answer = Find(command);
    *pager = nullptr;
    *ok = answer && answer->ok ? VARIANT_TRUE : VARIANT_FALSE;
    // A failing answer leaves the pager null and its pages unread. The pager gets its own copy of
    // the pages, so sending the same command again starts at the first page.
    if (*ok) *pager = new Pager(answer->pages);
    return S_OK;
  }

 private:
  class Pager : public vq::com::ComObject<IPowerShellOutputPager> {
   public:
    explicit Pager(std::vector<std::u16string> pages) : pages_(std::move(pages)) {}
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT NextPage(BSTR* page, VARIANT_BOOL* ok) override {
      // Frees the text of the previous call, so the caller must pass null or a valid BSTR, not an
      // uninitialised one. Past the last page the result is a null page with ok false.
      SysFreeString(*page);
      *page = nullptr;
      *ok = next_ < pages_.size() ? VARIANT_TRUE : VARIANT_FALSE;
      if (*ok) {
        *page = SysAllocStringLen(pages_[next_].data(), static_cast<UINT>(pages_[next_].size()));
        ++next_;
      }
      return S_OK;
    }

   private:
    std::vector<std::u16string> pages_;
    size_t next_ = 0;
  };

  const struct Answer* Find(BSTR command) {
    std::u16string text = vq::com::BstrText(command);
    commands_.push_back(text);
    for (const auto& entry : answers_) {
      // A command shorter than the prefix cannot match, and an empty prefix matches every command.
      if (text.compare(0, entry.first.size(), entry.first) == 0) return &entry.second;
    }
    return nullptr;
  }

  std::vector<std::pair<std::u16string, struct Answer>> answers_;
  std::vector<std::u16string> commands_;
};
