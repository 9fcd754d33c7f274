// Read and Write of the five persisted classes for what reads or writes nothing: the answer of each
// (parameter type, mask), and no file made or changed by any of them.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "automation/attribute.h"
#include "automation/component.h"
#include "automation/group.h"
#include "automation/mgmtnode.h"
#include "automation/row.h"
#include "model_site.h"

namespace {

using model_test::Arg;
using model_test::MakeAs;

// Wraps each of the five classes in a small record of closures, so that one table of calls can run
// against all of them. For each pair of class and case it builds the arguments, calls Read or
// Write through the dual interface, then checks the answer and two files in the site's folder: one
// that must never appear and one whose text must stay. One object per class serves the whole table
// in order, so no case may depend on a fresh object.
class PersistAnswers : public model_test::EngineSite {
protected:
    std::filesystem::path File(const char* name) const { return site_.dir() / name; }
};

// Read and Write of one dual interface, whatever its class.
struct Persisted {
    const char* name;
    // The caller owns the returned reference and releases it after the last case.
    std::function<IDispatch*()> make;
    std::function<HRESULT(IDispatch*, bool write, VARIANT, VARIANT, VARIANT_BOOL*)> call;
};

template <class T, class I>
Persisted Entry(const char* name, REFIID iid) {
    // The capture copies the IID itself, not the reference, so the closure does not depend on the
    // argument's lifetime.
    return {name, [iid] { return static_cast<IDispatch*>(MakeAs<T, I>(iid)); },
            [](IDispatch* d, bool write, VARIANT parm, VARIANT mask, VARIANT_BOOL* r) {
                // A plain downcast without QueryInterface: it holds only for a pointer that came
                // from `make` of the same entry, where the object was converted from I*.
                I* i = static_cast<I*>(d);
                return write ? i->Write(parm, mask, r) : i->Read(parm, mask, r);
            }};
}

TEST_F(PersistAnswers, WhatDoesNothingAnswersAsTheFramingSaysAndTouchesNoFile) {
    const Persisted classes[] = {
        Entry<MgmtNode, IDualMgmtNode>("DMIMgmtNode", IID_IDualMgmtNode),
        Entry<Component, IDualComponent>("DMIComponent", IID_IDualComponent),
        Entry<Group, IDualGroup>("DMIGroup", IID_IDualGroup),
        Entry<Row, IDualRow>("DMIRow", IID_IDualRow),
        Entry<CAttribute, IDualAttribute>("DMIAttribute", IID_IDualAttribute),
    };
    const std::string masked = File("masked.dat").string();
    const std::filesystem::path kept = File("kept.dat");
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the first call looks at the file.
        std::ofstream(kept) << "unchanged";
    }
    enum class Parm { Text, Object, Empty, Number, KeptFile };
    enum class Mask { Missing, Two };
    struct Case {
        const char* what;
        bool write;
        Parm parm;
        Mask mask;
        VARIANT_BOOL answer;
    };
    // Write of a file name without a mask is left out on purpose of the table's rule: that
    // combination does write a file.
    const Case cases[] = {
        {"Write of a file name with a mask", true, Parm::Text, Mask::Two, VARIANT_TRUE},
        {"Write of an existing file with a mask", true, Parm::KeptFile, Mask::Two, VARIANT_TRUE},
        {"Write of VT_EMPTY", true, Parm::Empty, Mask::Missing, VARIANT_TRUE},
        {"Write of a number", true, Parm::Number, Mask::Missing, VARIANT_TRUE},
        {"Write of a number with a mask", true, Parm::Number, Mask::Two, VARIANT_TRUE},
        {"Write to an object", true, Parm::Object, Mask::Missing, VARIANT_FALSE},
        {"Write to an object with a mask", true, Parm::Object, Mask::Two, VARIANT_FALSE},
        {"Read of an object", false, Parm::Object, Mask::Missing, VARIANT_TRUE},
        {"Read of an object with a mask", false, Parm::Object, Mask::Two, VARIANT_TRUE},
        {"Read of VT_EMPTY", false, Parm::Empty, Mask::Missing, VARIANT_FALSE},
        {"Read of a number", false, Parm::Number, Mask::Missing, VARIANT_FALSE},
        {"Read of no file", false, Parm::Text, Mask::Missing, VARIANT_FALSE},
    };
    for (const Persisted& c : classes) {
        IDispatch* object = c.make();
        ASSERT_NE(object, nullptr) << c.name;
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.what);
            auto parmOf = [&](Parm p) {
                switch (p) {
                case Parm::Text: return Arg(masked);
                case Parm::KeptFile: return Arg(kept.string());
                case Parm::Object: return Arg(object);
                case Parm::Number: return Arg(static_cast<LONG>(3));
                case Parm::Empty: break;
                }
                return Arg();
            };
            Arg parm = parmOf(k.parm);
            Arg mask = k.mask == Mask::Two ? Arg(static_cast<LONG>(2)) : Arg::Missing();
            // Starts as the opposite of the expected answer, so a call that leaves the result
            // untouched fails the check below.
            VARIANT_BOOL r = k.answer == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
            // A FALSE answer is still a successful call: the refusal travels in the result, never
            // in the HRESULT.
            EXPECT_EQ(c.call(object, k.write, parm, mask, &r), S_OK);
            EXPECT_EQ(r, k.answer);
            EXPECT_FALSE(std::filesystem::exists(masked)) << "no file made";
            std::ifstream in(kept);
            std::string text;
            std::getline(in, text);
            EXPECT_EQ(text, "unchanged") << "no file changed";
        }
        object->Release();
    }
}

}  // namespace
