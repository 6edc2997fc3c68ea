// What Windows itself reads off vecdemo.exe, asked through the Windows API: the version
// resource that Explorer's Details tab shows, and the manifest the loader applies.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The empty wide literal joins the adjacent VECDEMO_PATH literal and makes the whole path wide.
const std::wstring program = L"" VECDEMO_PATH;

std::vector<char> versionInfo() {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  std::vector<char> info(size);
  // Both a zero size and a failed read end as an empty vector, the one failure sign callers need
  // to test.
  if (size == 0 || GetFileVersionInfoW(program.c_str(), 0, size, info.data()) == 0) {
    info.clear();
  }
  return info;
}

std::wstring versionString(std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (VerQueryValueW(info.data(), key.c_str(), &value, &length) == 0 || length == 0) {
    return {};
  }
  // value points into info, so the text is copied out up to its terminating null; a missing key
  // gives an empty string instead.
  return static_cast<const wchar_t*>(value);
}

// Each wide character is converted to a single char, so only ASCII text is sure to compare as
// written.
std::string narrow(const std::wstring& text) { return {text.begin(), text.end()}; }

TEST(VecdemoResources, VersionResourceGivesTheProjectsVersion) {
  std::vector<char> info = versionInfo();
  ASSERT_FALSE(info.empty()) << "no version resource in " << VECDEMO_PATH;

  void* fixed = nullptr;
  UINT length = 0;
  ASSERT_NE(VerQueryValueW(info.data(), L"\\", &fixed, &length), 0);
  const auto* version = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  // Each DWORD packs two parts: version 1.2.3 has 1 in the high and 2 in the low word of MS, and 3
  // in the high word of LS.
  EXPECT_EQ(HIWORD(version->dwProductVersionMS), PROJECT_VERSION_MAJOR);
  EXPECT_EQ(LOWORD(version->dwProductVersionMS), PROJECT_VERSION_MINOR);
  EXPECT_EQ(HIWORD(version->dwProductVersionLS), PROJECT_VERSION_PATCH);

  EXPECT_EQ(narrow(versionString(info, L"ProductVersion")), PROJECT_VERSION);
  EXPECT_EQ(narrow(versionString(info, L"FileVersion")), PROJECT_VERSION);
  EXPECT_EQ(narrow(versionString(info, L"ProductName")), PROJECT_NAME);
  EXPECT_EQ(narrow(versionString(info, L"OriginalFilename")), "vecdemo.exe");
  EXPECT_EQ(narrow(versionString(info, L"LegalCopyright")), COPYRIGHT_LINE);
  EXPECT_FALSE(versionString(info, L"FileDescription").empty());
}

TEST(VecdemoResources, ManifestRunsItAsTheCaller) {
  // Mapped as data, the image can be searched for resources without running its code.
  HMODULE image = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr) << "cannot load " << VECDEMO_PATH << " as data";
  HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr) << "no manifest (resource type 24, id 1)";
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(image, resource)));
  // The resource has no promised terminator, so its size bounds the copy, which must be made
  // before FreeLibrary unmaps the bytes.
  const std::string manifest(bytes, SizeofResource(image, resource));
  FreeLibrary(image);

  EXPECT_NE(manifest.find(R"(requestedExecutionLevel level="asInvoker")"), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find(std::string("version=\"") + PROJECT_VERSION + ".0\""), std::string::npos)
      << manifest;
}

}  // namespace
