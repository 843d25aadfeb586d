/*
 * Shows the system's folder dialog through COM and hands back the chosen path as a wide string.
 * Each nested step runs only if the one before it succeeded, so every failure falls through to the
 * same empty result.
 */
#include "platform/folder_chooser_win.h"

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

namespace quillow {

std::wstring choose_folder_natively(void* owner)
{
    // The window's thread already has COM (Qt initialises OLE there); this
    // only balances the count where it did not.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring chosen;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                   reinterpret_cast<void**>(&dialog)))) {
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        // Added to the options read just before, so the dialog's own defaults stay on.
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                           FOS_DONTADDTORECENT | FOS_NOCHANGEDIR);
        IShellItem* item = nullptr;
        // Cancelling makes Show return a failure code, so GetResult is then not called.
        if (SUCCEEDED(dialog->Show(static_cast<HWND>(owner))) && SUCCEEDED(dialog->GetResult(&item))) {
            wchar_t* path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = path;
                CoTaskMemFree(path);
            }
            item->Release();
        }
        dialog->Release();
    }
    // S_FALSE, meaning COM was already initialised here, counts as success and needs its own
    // CoUninitialize; a refused call added nothing to undo.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return chosen;
}

} // namespace quillow
