// DMIMgmtNodes: keys are paths (exact), foreign objects are not added, assigning Item moves the new
// node to the end (through the dual interface and through IDispatch, put and put by reference),
// and the lookups the control uses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "automation/col_mgmtnodes.h"
#include "automation/mgmtnode.h"
#include "com/bstr.h"

namespace {

// A management node that only carries a path (as a failed Connect leaves it).
class PathNode : public MgmtNode {
public:
    explicit PathNode(const char* path) { m_strPath = path; }
};

// Returns one reference that the caller must release: QueryInterface adds it, and the Release
// after it drops the one the object was created with.
IDualMgmtNode* Node(const char* path) {
    auto* n = new PathNode(path);
    IDualMgmtNode* d = nullptr;
    EXPECT_EQ(n->GetIDispatch(FALSE)->QueryInterface(IID_IDualMgmtNode, reinterpret_cast<void**>(&d)), S_OK);
    n->GetIDispatch(FALSE)->Release();
    return d;
}

// Owns its string until the end of the scope. Don't copy it, since both copies would free the same
// BSTR.
struct Bstr {
    explicit Bstr(const char* s) : b(rwd::com::bstr_from_utf8(s)) {}
    ~Bstr() { SysFreeString(b); }
    BSTR b;
};

// dual_ holds the fixture's one reference to the collection; own_ is the same object without a
// reference, so it is valid only until TearDown releases dual_.
class MgmtNodes : public ::testing::Test {
protected:
    void SetUp() override {
        auto* col = new ColMgmtNodes();
        // A failed assertion here leaves SetUp early, but TearDown still runs, hence its null
        // check on dual_.
        ASSERT_EQ(col->GetIDispatch(FALSE)->QueryInterface(IID_IDualColMgmtNodes, reinterpret_cast<void**>(&dual_)), S_OK);
        col->GetIDispatch(FALSE)->Release();
        own_ = col;
        for (const char* p : {"a", "b", "c", "d"}) nodes_.push_back(Node(p));
    }
    void TearDown() override {
        for (IDualMgmtNode* n : nodes_) n->Release();
        if (dual_) dual_->Release();
    }
    // Joins the paths in element order, so with one-letter paths a string such as "bcd" shows both
    // content and order.
    std::string Paths() const {
        std::string s;
        for (LONG i = 0; i < own_->GetCount(); ++i) s += static_cast<LPCSTR>(own_->ElementAs<MgmtNode>(i)->GetPathText());
        return s;
    }
    LONG Add(IDualMgmtNode* n) {
        // Starts at -1 so that a count the call never wrote can't pass for a real one.
        LONG count = -1;
        EXPECT_EQ(dual_->Add(n, &count), S_OK);
        return count;
    }
    // Invoke of Item (DISPID 5) or the default member with a path and a node.
    HRESULT InvokePut(DISPID id, WORD flags, const char* path, IDispatch* node) {
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[0].vt = VT_DISPATCH;  // the value comes first (last in the list)
        args[0].pdispVal = node;
        args[1].vt = VT_BSTR;
        args[1].bstrVal = rwd::com::bstr_from_utf8(path);
        // A property put must name its value argument; the single named DISPID belongs to args[0],
        // which leaves the path as the positional argument.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS p{args, &named, 2, 1};
        HRESULT hr = own_->GetIDispatch(FALSE)->Invoke(id, IID_NULL, 0, flags, &p, nullptr, nullptr, nullptr);
        // Only the string is freed. The node in args[0] is borrowed, and clearing that VARIANT
        // would release a reference this function never took.
        SysFreeString(args[1].bstrVal);
        return hr;
    }
    IDispatch* Dispatch(int i) const { return CDmiCollection::OwnObject<MgmtNode>(nodes_[i])->GetIDispatch(FALSE); }

    IDualColMgmtNodes* dual_ = nullptr;
    ColMgmtNodes* own_ = nullptr;
    std::vector<IDualMgmtNode*> nodes_;  // a, b, c, d
};

TEST_F(MgmtNodes, KeysArePathsAndItemAssignmentMovesTheNodeToTheEnd) {
    EXPECT_EQ(Add(nodes_[0]), 1);
    EXPECT_EQ(Add(nodes_[1]), 2);
    EXPECT_EQ(Add(nodes_[2]), 3);
    EXPECT_EQ(Add(nullptr), 3) << "null is not added";
    EXPECT_EQ(Add(reinterpret_cast<IDualMgmtNode*>(dual_)), 3) << "a foreign object is not added";

    struct Key {
        const char* path;
        HRESULT hr;
        int node;  // index into nodes_
    } keys[] = {{"b", S_OK, 1}, {"B", E_INVALIDARG, -1}, {"x", E_INVALIDARG, -1}, {"", E_INVALIDARG, -1}};
    for (const Key& k : keys) {
        SCOPED_TRACE(k.path);
        Bstr path(k.path);
        for (auto get : {&IDualColMgmtNodes::get_Item, &IDualColMgmtNodes::get__Item}) {
            // A non-null start value proves that a failed lookup writes null itself.
            IDualMgmtNode* out = reinterpret_cast<IDualMgmtNode*>(1);
            EXPECT_EQ((dual_->*get)(path.b, &out), k.hr);
            if (k.hr == S_OK) {
                EXPECT_EQ(out, nodes_[k.node]);
                out->Release();
            } else {
                EXPECT_EQ(out, nullptr);
            }
        }
    }

    Bstr a("a"), b("b"), c("c"), d("d");
    // The key picks the node to replace and need not match the new node's path: "abc" loses a,
    // then gains d at the end.
    EXPECT_EQ(dual_->putref_Item(a.b, nodes_[3]), S_OK);
    EXPECT_EQ(Paths(), "bcd") << "the found node leaves, the new one goes to the end";
    EXPECT_EQ(dual_->putref__Item(b.b, reinterpret_cast<IDualMgmtNode*>(dual_)), E_INVALIDARG);
    EXPECT_EQ(dual_->putref_Item(a.b, nodes_[0]), E_INVALIDARG) << "no node has that path any more";
    EXPECT_EQ(Paths(), "bcd");
    // By DISPID 5, "bcd" loses c and gains a.
    EXPECT_EQ(InvokePut(5, DISPATCH_PROPERTYPUT, "c", Dispatch(0)), S_OK);
    EXPECT_EQ(Paths(), "bda");
    // By the default member and by reference, "bda" loses b and gains c.
    EXPECT_EQ(InvokePut(0, DISPATCH_PROPERTYPUTREF, "b", Dispatch(2)), S_OK);
    EXPECT_EQ(Paths(), "dac");
    // "dac" becomes "acd": even the same node is taken out and appended again.
    EXPECT_EQ(dual_->putref_Item(d.b, nodes_[3]), S_OK) << "a node replaced by itself";
    EXPECT_EQ(Paths(), "acd");

    // The control's lookups.
    MgmtNode* nodeC = CDmiCollection::OwnObject<MgmtNode>(nodes_[2]);
    MgmtNode* nodeB = CDmiCollection::OwnObject<MgmtNode>(nodes_[1]);
    EXPECT_EQ(own_->FindByPath("c"), 1);
    EXPECT_EQ(own_->FindNode(nodeC), 1);
    // Node b left the list when the put through the default member replaced it, though nodes_
    // still keeps it alive.
    EXPECT_EQ(own_->FindNode(nodeB), -1);
    EXPECT_EQ(own_->NodeByPath("d"), CDmiCollection::OwnObject<MgmtNode>(nodes_[3]));
    EXPECT_TRUE(own_->RemoveByPath("a"));
    EXPECT_FALSE(own_->RemoveByPath("a"));
    EXPECT_EQ(Paths(), "cd");

    LONG count = -1;
    // The count returned is what remains: "cd" without c leaves 1.
    EXPECT_EQ(dual_->Remove(c.b, &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(dual_->Remove(c.b, &count), E_INVALIDARG);
    EXPECT_EQ(dual_->RemoveAll(), S_OK);
    EXPECT_EQ(dual_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

}  // namespace
