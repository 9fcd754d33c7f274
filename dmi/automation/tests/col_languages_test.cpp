// DMILanguages: key resolution (strings, positions from 0, conversions), the unbound list's changes,
// the enumerator, the late-bound members, and, bound to a component of the two-machine site, Add of
// a language MIF, Remove, the assignment of Item and RemoveAll with the provider refusing: what the
// collection and the provider hold afterwards.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "afx/afx.h"
#include "automation/col_languages.h"
#include "automation/component.h"
#include "com/enum.h"
#include "com/errorinfo.h"
#include "engine/dmi_exception.h"
#include "model_site.h"

namespace {

namespace fs = std::filesystem;
using model_test::Arg;
using model_test::MakeAs;
using model_test::Ref;
using model_test::Take;
using Texts = std::vector<std::string>;

// Three parts joined by bars. The collection compares the whole string exactly, so a difference in
// case alone makes another key.
const char* const kEn = "en|US|iso8859-1";
const char* const kFr = "fr|CA|iso8859-1";
const char* const kDe = "de|DE|iso8859-1";

// Reads the list as a client would, by count and then by position from 0 to count - 1, so the
// result also shows the order.
Texts Items(IDualColLanguages* langs) {
    Texts out;
    LONG count = 0;
    EXPECT_EQ(langs->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        BSTR b = nullptr;
        EXPECT_EQ(langs->get_Item(Arg(i), &b), S_OK);
        out.push_back(Take(b));
    }
    return out;
}

// Puts text at key through the interface. On an unbound list the text is itself the new language
// string; on a bound one it is the path of a MIF whose language takes that place.
HRESULT Assign(IDualColLanguages* langs, Arg key, const std::string& text) {
    BSTR b = rwd::com::bstr_from_utf8(text.c_str());
    HRESULT hr = langs->putref_Item(key, &b);
    EXPECT_NE(b, nullptr) << "the new text stays the caller's";
    SysFreeString(b);
    return hr;
}

// On a bound list the text is the path of a language MIF; on an unbound one the call leaves the
// list as it is. count receives the size afterwards.
HRESULT AddText(IDualColLanguages* langs, const std::string& text, LONG* count) {
    BSTR b = rwd::com::bstr_from_utf8(text.c_str());
    HRESULT hr = langs->Add(b, count);
    SysFreeString(b);
    return hr;
}

// Reads the message from the string resources, so the tests compare with the text in use instead
// of a copy of it.
std::string LoadText(UINT id) {
    CString s;
    s.LoadString(id);
    return static_cast<LPCSTR>(s);
}

// The HRESULT of an engine code and the description the error information must carry with it.
void ExpectEngineError(HRESULT hr, DWORD code) {
    EXPECT_EQ(hr, DmiCodeToHResult(code));
    IErrorInfo* info = nullptr;
    // GetErrorInfo takes the error object off the thread and hands it over, and returns S_FALSE if
    // there is none. Callers clear it beforehand with SetErrorInfo(0, nullptr), so an object left
    // by an earlier call cannot satisfy this check.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    GUID g{};
    BSTR b = nullptr;
    info->GetGUID(&g);
    info->GetDescription(&b);
    info->Release();
    // The error must name this collection's interface as its source, not that of a component or
    // another collection.
    EXPECT_TRUE(IsEqualGUID(g, IID_IDualColLanguages));
    EXPECT_EQ(Take(b), LoadText(CDmiException::MessageIdOf(code)));
}

IDualColLanguages* Unbound(const Texts& texts) {
    auto* col = new ColLanguages();
    // Fills the list directly on the class, with no component attached, since Add through the
    // interface has no effect on an unbound list.
    for (const std::string& t : texts) col->AppendLanguage(t.c_str());
    IDualColLanguages* d = nullptr;
    EXPECT_EQ(col->GetIDispatch(FALSE)->QueryInterface(IID_IDualColLanguages, reinterpret_cast<void**>(&d)), S_OK);
    // GetIDispatch(FALSE) adds no reference, so this gives up the one from construction. The
    // reference from QueryInterface remains and passes to the caller.
    col->GetIDispatch(FALSE)->Release();
    return d;
}

TEST(ColLanguages, KeysAreStringsOrPositionsFromZero) {
    Ref<IDualColLanguages> langs(Unbound({kEn, kFr, kDe}));
    Ref<IDualColLanguages> other(Unbound({}));
    // The by-reference row points at this variable, so it must stay alive until the loop is over;
    // it is freed after that.
    BSTR byRefText = rwd::com::bstr_from_utf8(kDe);
    struct KeyCase {
        const char* name;
        // A function rather than a value, because the refused rows need the key twice, once for
        // get_Item and once for Remove, and each call then gets a fresh one.
        std::function<Arg()> key;
        HRESULT hr;
        const char* found;
    };
    // Two kinds of refusal: E_INVALIDARG means the key was understood but matches nothing, such as
    // position 3 in a list of three; DISP_E_TYPEMISMATCH means it could not become a position. 1.0
    // changes to position 1, the French entry, while 1e12 is beyond the 32-bit limit of 2147483647
    // and fails in the conversion.
    const KeyCase cases[] = {
        {"string", [] { return Arg(kFr); }, S_OK, kFr},
        {"string differing in case", [] { return Arg("FR|CA|iso8859-1"); }, E_INVALIDARG, nullptr},
        {"position 0", [] { return Arg(LONG{0}); }, S_OK, kEn},
        {"position 2 is the third", [] { return Arg(LONG{2}); }, S_OK, kDe},
        {"position = count", [] { return Arg(LONG{3}); }, E_INVALIDARG, nullptr},
        {"negative position", [] { return Arg(LONG{-1}); }, E_INVALIDARG, nullptr},
        {"numeric text is a string", [] { return Arg("1"); }, E_INVALIDARG, nullptr},
        {"a real changes to a position",
         [] {
             Arg a;
             a.get()->vt = VT_R8;
             a.get()->dblVal = 1.0;
             return a;
         },
         S_OK, kFr},
        {"a string by reference",
         [&] {
             Arg a;
             a.get()->vt = VT_BYREF | VT_BSTR;
             a.get()->pbstrVal = &byRefText;
             return a;
         },
         S_OK, kDe},
        {"null", [] { return Arg::Null(); }, DISP_E_TYPEMISMATCH, nullptr},
        {"an object without a value", [&] { return Arg(static_cast<IDispatch*>(other.get())); },
         DISP_E_TYPEMISMATCH, nullptr},
        {"a number too large for 32 bits",
         [] {
             Arg a;
             a.get()->vt = VT_R8;
             a.get()->dblVal = 1e12;
             return a;
         },
         DISP_E_TYPEMISMATCH, nullptr},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR b = nullptr;
        EXPECT_EQ(langs->get_Item(c.key(), &b), c.hr);
        if (c.hr == S_OK) EXPECT_EQ(Take(b), c.found);
        else EXPECT_EQ(b, nullptr);
        LONG count = -1;
        // Remove is tried on the refused keys alone; a successful one would shorten the list and
        // shift the positions the later rows rely on.
        if (c.hr != S_OK) {
            EXPECT_EQ(langs->Remove(c.key(), &count), c.hr) << "Remove resolves its key alike";
        }
    }
    SysFreeString(byRefText);
    EXPECT_EQ(Items(langs.get()), (Texts{kEn, kFr, kDe}));
}

TEST(ColLanguages, AnUnboundListChangesOnlyItself) {
    Ref<IDualColLanguages> langs(Unbound({kEn, kFr}));
    LONG count = 0;
    EXPECT_EQ(AddText(langs.get(), "some.mif", &count), S_OK);
    EXPECT_EQ(count, 2) << "Add of a path on an unbound list has no effect";
    // With no component attached nothing is installed: the text replaces the string at position 0
    // as it stands.
    EXPECT_EQ(Assign(langs.get(), Arg(LONG{0}), kDe), S_OK);
    EXPECT_EQ(Items(langs.get()), (Texts{kDe, kFr})) << "assigned in place";

    // The enumerator walks a snapshot of copies: it outlives RemoveAll.
    Ref<IUnknown> unk;
    // Taken while the list holds German and French; both are removed before the enumerator is
    // first read.
    ASSERT_EQ(langs->get__NewEnum(unk.out()), S_OK);
    EXPECT_EQ(langs->Remove(Arg(kFr), &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(langs->RemoveAll(), S_OK);
    EXPECT_EQ(langs->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    Ref<IEnumVARIANT> en;
    ASSERT_EQ(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(en.out())), S_OK);
    VARIANT items[3];
    ULONG fetched = 0;
    // Three items are asked for and two exist, so Next returns S_FALSE with fetched at 2. That is
    // a short read, not an error.
    EXPECT_EQ(en->Next(3, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    Texts walked;
    // Stops at fetched because items is not initialised: the third element was not filled, and
    // clearing it would act on random contents.
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(items[i].vt, VT_BSTR);
        walked.push_back(rwd::com::bstr_to_utf8(items[i].bstrVal));
        // The fetched copies belong to the caller, so each string is freed here after it has been
        // converted.
        VariantClear(&items[i]);
    }
    EXPECT_EQ(walked, (Texts{kDe, kFr}));
}

TEST(ColLanguages, LateBoundMembers) {
    Ref<IDualColLanguages> langs(Unbound({kEn, kFr}));
    VARIANT r;
    VariantInit(&r);
    // The default member is Item: a get by position, then a put.
    Arg key(1L);
    DISPPARAMS get{key.get(), nullptr, 1, 0};
    ASSERT_EQ(langs->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &get, &r, nullptr, nullptr), S_OK);
    ASSERT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(Take(r.bstrVal), kFr);
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_BSTR;
    // Dispatch arguments are stored last to first: the new value sits in args[0] and the position
    // in args[1].
    args[0].bstrVal = rwd::com::bstr_from_utf8(kDe);
    args[1] = key;
    DISPID named = DISPID_PROPERTYPUT;
    // Two arguments, of which one is named: a property put must mark the new value with
    // DISPID_PROPERTYPUT.
    DISPPARAMS put{args, &named, 2, 1};
    EXPECT_EQ(langs->Invoke(DispidColLanguages::Item, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
              S_OK);
    // Only the string needs clearing; args[1] is a plain number and owns nothing.
    VariantClear(&args[0]);
    EXPECT_EQ(Items(langs.get()), (Texts{kEn, kDe}));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(langs->Invoke(DispidColLanguages::Count, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(r.lVal, 2);
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(langs->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDualColLanguages), S_OK);
    // S_FALSE for an interface the object does not raise errors for, so a late-bound client knows
    // when the error information applies.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IDualColGroups), S_FALSE);
    sei->Release();
}

// ---- Bound to a component of the site ----

class LanguagesSite : public model_test::EngineSite {
protected:
    void SetUp() override {
        model_test::EngineSite::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before local_ and the site directory are used.
        if (HasFatalFailure()) return;
        path_ = "local|" + std::to_string(local_.chassis);
        frMif_ = CopyIntoSite(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "sample_chassis_fr.mif").string();
        // Only files are prepared here; no language is installed until a test adds one.
        deMif_ = LanguageMif(kDe, "de");
        itMif_ = LanguageMif("it|IT|iso8859-1", "it");
    }

    // The chassis' languages collection, bound (through a component attached by its path).
    IDualColLanguages* Bound() {
        Ref<IDualComponent> c(MakeAs<Component, IDualComponent>(IID_IDualComponent));
        VARIANT_BOOL ok = VARIANT_FALSE;
        EXPECT_EQ(c->Read(Arg(path_), Arg(LONG{2}), &ok), S_OK);
        // Read reports through both its HRESULT and this flag, so S_OK alone does not show that
        // the component was attached.
        EXPECT_EQ(ok, VARIANT_TRUE);
        IDualColLanguages* langs = nullptr;
        // The local component reference ends with this function, so the returned collection must
        // go on working without the caller holding the component.
        EXPECT_EQ(c->get_Languages(&langs), S_OK);
        return langs;
    }
    // What the provider lists now (a new collection lists afresh).
    Texts Provider() {
        Ref<IDualColLanguages> fresh(Bound());
        return Items(fresh.get());
    }
    // The French MIF with another language line, in the site.
    std::string LanguageMif(const std::string& language, const std::string& name) {
        std::ifstream in(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "sample_chassis_fr.mif");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string from = std::string("\"") + kFr + "\"";
        // The quotes are part of the search, so just the quoted language string is exchanged. If
        // the sample lacked it, find would return npos and replace would throw out_of_range,
        // failing the test rather than writing an unchanged file.
        text.replace(text.find(from), from.size(), "\"" + language + "\"");
        const fs::path p = site_.dir() / ("sample_chassis_" + name + ".mif");
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before its path is handed out.
        std::ofstream(p) << text;
        return p.string();
    }
    void AddAll(IDualColLanguages* langs, const std::vector<std::string>& mifs) {
        for (const std::string& m : mifs) {
            LONG count = 0;
            // A failed assertion leaves this helper but not the test that called it; the tests
            // therefore assert the list themselves right afterwards.
            ASSERT_EQ(AddText(langs, m, &count), S_OK) << m;
        }
    }

    std::string path_, frMif_, deMif_, itMif_;
};

TEST_F(LanguagesSite, AddOfALanguageMifAndRemove) {
    Ref<IDualColLanguages> langs(Bound());
    EXPECT_EQ(Items(langs.get()), (Texts{kEn}));
    LONG count = 0;
    EXPECT_EQ(AddText(langs.get(), frMif_, &count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Items(langs.get()), (Texts{kEn, kFr}));
    // Checked through a second collection, because the first could show the new language without
    // the provider having it.
    EXPECT_EQ(Provider(), (Texts{kEn, kFr}));

    // Refused installs change nothing: the same language again, a file that does not exist.
    for (const std::string& mif : {frMif_, (site_.dir() / "missing.mif").string()}) {
        EXPECT_EQ(AddText(langs.get(), mif, &count), E_INVALIDARG) << mif;
        EXPECT_EQ(Items(langs.get()), (Texts{kEn, kFr}));
    }

    // A deletion the provider refuses: E_ACCESSDENIED, and the string stays with the mapping.
    InjectStatus(kLocalName, Call::DeleteLanguage, DMIERR_DATABASE_CORRUPT);
    EXPECT_EQ(langs->Remove(Arg(kFr), &count), E_ACCESSDENIED);
    // The refused entry keeps its position too, which the removal by position 1 below relies on.
    EXPECT_EQ(Items(langs.get()), (Texts{kEn, kFr}));
    EXPECT_EQ(Provider(), (Texts{kEn, kFr}));
    // The installation language is never deleted by the provider.
    EXPECT_EQ(langs->Remove(Arg(LONG{0}), &count), E_ACCESSDENIED);
    // By position, deleted on the provider too.
    EXPECT_EQ(langs->Remove(Arg(LONG{1}), &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Items(langs.get()), (Texts{kEn}));
    EXPECT_EQ(Provider(), (Texts{kEn}));
}

TEST_F(LanguagesSite, ItemAssignmentInstallsFirstAndUndoesAFailedExchange) {
    Ref<IDualColLanguages> langs(Bound());
    AddAll(langs.get(), {frMif_});
    ASSERT_EQ(Items(langs.get()), (Texts{kEn, kFr}));

    // The install refused, the old deletion refused, the installation language's deletion refused:
    // each reported, and the provider and the list stay as they were.
    struct FailCase {
        const char* name;
        // Run directly before the assignment, so the injected failure meets that call and not the
        // setup or an earlier row's checks.
        std::function<void()> arrange;
        LONG key;
        std::string mif;
        DWORD code;
    };
    // Each row must leave English and French, or the next would start from another state. In the
    // second row German is installed first, then deleting French fails, so German has to be
    // uninstalled again; the one injected failure is spent by then and that deletion goes through.
    // The last row injects nothing: the provider itself refuses to delete English, and Italian is
    // undone.
    const FailCase fails[] = {
        {"install refused", [&] { InjectStatus(kLocalName, Call::AddLanguage, DMIERR_DATABASE_CORRUPT); }, 1, deMif_,
         DMIERR_DATABASE_CORRUPT},
        {"old deletion refused", [&] { InjectStatus(kLocalName, Call::DeleteLanguage, DMIERR_DATABASE_CORRUPT); }, 1,
         deMif_, DMIERR_DATABASE_CORRUPT},
        {"installation language", [] {}, 0, itMif_, DMIERR_CANT_UNINSTALL_COMPONENT_LANGUAGE},
    };
    for (const FailCase& f : fails) {
        SCOPED_TRACE(f.name);
        f.arrange();
        SetErrorInfo(0, nullptr);
        ExpectEngineError(Assign(langs.get(), Arg(f.key), f.mif), f.code);
        EXPECT_EQ(Items(langs.get()), (Texts{kEn, kFr}));
        EXPECT_EQ(Provider(), (Texts{kEn, kFr}));
    }

    // The exchange: the position keeps its place and names the installed language.
    EXPECT_EQ(Assign(langs.get(), Arg(kFr), deMif_), S_OK);
    // German stands at position 1 where French was; a plain removal followed by an Add would give
    // the same list here, but not with further entries behind it.
    EXPECT_EQ(Items(langs.get()), (Texts{kEn, kDe}));
    EXPECT_EQ(Provider(), (Texts{kEn, kDe}));
    BSTR b = rwd::com::bstr_from_utf8(deMif_.c_str());
    // A Null key is refused as in get_Item, though the path names a valid MIF.
    EXPECT_EQ(langs->putref_Item(Arg::Null(), &b), DISP_E_TYPEMISMATCH);
    SysFreeString(b);
}

TEST_F(LanguagesSite, RemoveAllKeepsWhatTheProviderRefusedAndReportsTheFirstFailure) {
    Ref<IDualColLanguages> langs(Bound());
    AddAll(langs.get(), {frMif_, deMif_});
    ASSERT_EQ(Items(langs.get()), (Texts{kEn, kFr, kDe}));

    // The first two deletions fail (the installation language's then French); German goes.
    InjectStatus(kLocalName, Call::DeleteLanguage, DMIERR_DATABASE_CORRUPT, 2);
    SetErrorInfo(0, nullptr);
    ExpectEngineError(langs->RemoveAll(), DMIERR_DATABASE_CORRUPT);
    EXPECT_EQ(Items(langs.get()), (Texts{kEn, kFr}));
    EXPECT_EQ(Provider(), (Texts{kEn, kFr}));

    // Again: French goes; the installation language stays, refused by the provider itself.
    SetErrorInfo(0, nullptr);
    // English is refused first and French is deleted after it, yet the call still returns the
    // error, so a failure code does not mean that nothing was removed.
    ExpectEngineError(langs->RemoveAll(), DMIERR_CANT_UNINSTALL_COMPONENT_LANGUAGE);
    EXPECT_EQ(Items(langs.get()), (Texts{kEn}));
    EXPECT_EQ(Provider(), (Texts{kEn}));
}

}  // namespace
