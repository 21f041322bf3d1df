/*
 * Collects directory entry names by attribute through the Win32 find calls, and builds a folder
 * chain one level at a time. Both list_files overloads pass their narrow or wide find calls as
 * lambdas to one shared loop, so filtering and closing the handle stay in one place.
 * create_directories first reduces the absolute path to a list of pieces, then grows a prefix and
 * probes or creates each level in turn, because CreateDirectoryW makes only the last folder of a
 * path.
 */
#include "engine/servlib/files/directory.h"

#include "platform/win/find_file.h"

namespace servlib {

namespace {

// The first argument only selects the find-data type; its value is not used.
template <class Data, class Names, class First, class Next, class Add>
bool list(const Data&, Names& names, std::uint32_t include, std::uint32_t exclude, First first, Next next,
          Add add) {
    Data data;
    platform::HANDLE h = first(&data);
    if (h == platform::INVALID_HANDLE_VALUE) return false;
    bool any = false;
    // The first call has already filled data, so an entry is tested before the search advances.
    do {
        // One shared bit is enough to include or to exclude, and an include of 0 matches nothing.
        if ((data.dwFileAttributes & include) != 0 && (data.dwFileAttributes & exclude) == 0) {
            add(names, data.cFileName);
            any = true;
        }
    } while (next(h, &data));
    platform::FindClose(h);
    return any;
}

}  // namespace

bool list_files(const char* pattern, str_array_c& names, std::uint32_t include, std::uint32_t exclude) {
    return list(
        platform::WIN32_FIND_DATAA{}, names, include, exclude,
        [&](platform::WIN32_FIND_DATAA* d) { return platform::FindFirstFileA(pattern, d); },
        [](platform::HANDLE h, platform::WIN32_FIND_DATAA* d) { return platform::FindNextFileA(h, d) != 0; },
        [](str_array_c& out, const char* name) { out.add(str_c(name)); });
}

bool list_files(const char16_t* pattern, wstr_array_c& names, std::uint32_t include, std::uint32_t exclude) {
    return list(
        platform::WIN32_FIND_DATAW{}, names, include, exclude,
        [&](platform::WIN32_FIND_DATAW* d) { return platform::FindFirstFileW(pattern, d); },
        [](platform::HANDLE h, platform::WIN32_FIND_DATAW* d) { return platform::FindNextFileW(h, d) != 0; },
        [](wstr_array_c& out, const char16_t* name) { out.add(wstr_c(name)); });
}

void create_directories(const wstr_c& path, bool lower) {
    wstr_c full = get_full_path_w(path, lower);
    if (!full.empty() && full[full.length() - 1] == u'\\') full = full.mid(0, full.length() - 1);
    wstr_array_c pieces;
    pieces.split(full, u"\\");
    wstr_array_c kept;
    for (std::uint32_t i = 0; i < pieces.count(); ++i) {
        if (pieces[i] == u".") continue;
        if (pieces[i] == u"..") {
            if (kept.count() > 0) kept.truncate(kept.count() - 1);
            continue;
        }
        kept.add(pieces[i]);
    }
    wstr_c so_far;
    for (std::uint32_t k = 0; k < kept.count(); ++k) {
        so_far.append(kept[k]);
        // The first piece is the drive (or the empty root of a path rooted at
        // a separator): it is never made.
        if (k > 0) {
            // The probe comes before the separator is appended, because FindFirstFileW fails on a
            // name that ends in one. For c:\a\b it looks for c:\a, then c:\a\b.
            platform::WIN32_FIND_DATAW data;
            platform::HANDLE h = platform::FindFirstFileW(so_far.c_str(), &data);
            if (h != platform::INVALID_HANDLE_VALUE) {
                platform::FindClose(h);
            } else if (!platform::CreateDirectoryW(so_far.c_str(), nullptr)) {
                return;
            }
        }
        so_far.append(u'\\');
    }
}

}  // namespace servlib
