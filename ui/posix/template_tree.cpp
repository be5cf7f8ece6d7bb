/*
 * Builds the template browser's tree and list from walks of the templates folders. TreeWalk turns
 * each walk callback into a node added through Add, which sets the node's depth and links it under
 * its parent or into top_. Node indices are positions in nodes_ and hold until the next Scan. Scan
 * walks and sorts each level, collects the files into list_, and Refresh flattens into rows_ only
 * what expanded folders show. Expand and Reveal change those flags and call Refresh.
 */
#include "template_tree.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "template_choice.h"

// Builds the tree as the walk reports it. A folder is reported under the
// index of its node, less one: 0 stands for the top.
struct TreeWalk : TemplateWalk {
    TemplateTree& tree;
    int base;  // the node the walk's top entries belong to, or -1
    explicit TreeWalk(TemplateTree& tree, int base) : tree(tree), base(base) {}

    // A folder handle is its node index plus one, so the folder at index 0 is not a null pointer;
    // null means the walk's root, which maps to base. For example, index 4 is handed out as 5 and
    // read back as 4.
    int Parent(void* folder) const { return folder ? (int)(intptr_t)folder - 1 : base; }
    void SawEntry(void* folder) override {
        int parent = Parent(folder);
        // With base -1 the root has no node, so entries at the top mark nothing.
        if (parent >= 0) tree.nodes_[(size_t)parent].hasEntries = true;
    }
    void* EnterFolder(void* parent, const char* name) override {
        TemplateNode node;
        node.name = name;
        node.folder = true;
        node.parent = Parent(parent);
        return (void*)(intptr_t)(tree.Add(node) + 1);
    }
    void AddTemplate(void* folder, const TemplateFile& file) override {
        TemplateNode node;
        node.name = file.fileName;
        node.path = file.path;
        node.listName = file.listName;
        // A missing description becomes an empty string, as a std::string cannot be built from a
        // null pointer.
        node.description = file.description ? file.description : "";
        node.parent = Parent(folder);
        tree.Add(node);
    }
};

int TemplateTree::Add(const TemplateNode& node) {
    int index = (int)nodes_.size();
    nodes_.push_back(node);
    TemplateNode& added = nodes_.back();
    if (added.parent >= 0) {
        // The parent was added earlier, so its depth is final: a child of a depth-0 top folder
        // gets depth 1.
        added.depth = nodes_[(size_t)added.parent].depth + 1;
        nodes_[(size_t)added.parent].children.push_back(index);
    } else {
        top_.push_back(index);
    }
    return index;
}

// A top folder shows as its path, the home folder as ~.
static std::string Shown(const std::string& folder) {
    const char* home = getenv("HOME");
    size_t length = home ? strlen(home) : 0;
    // HOME must be longer than one byte and must match only up to a path boundary: with HOME
    // /home/a, /home/a/t shows as ~/t but /home/ab stays as it is.
    if (length > 1 && folder.compare(0, length, home) == 0 && (folder.size() == length || folder[length] == '/'))
        return "~" + folder.substr(length);
    return folder;
}

void TemplateTree::Scan(const char* ownFolder, const std::vector<std::string>& folders) {
    nodes_.clear();
    top_.clear();
    std::vector<std::string> shown = folders;
    // The own folder goes first only when no entry equals it exactly.
    if (std::find(shown.begin(), shown.end(), ownFolder) == shown.end()) shown.insert(shown.begin(), ownFolder);
    // A folder on its own gets no top node, so its entries become the top rows.
    if (shown.size() == 1) {
        TreeWalk walk(*this, -1);
        WalkTemplateFolder(ownFolder, walk, nullptr);
        Sort(top_);
    } else {
        for (const std::string& folder : shown) {
            TemplateNode top;
            top.name = Shown(folder);
            top.folder = true;
            int index = Add(top);
            TreeWalk walk(*this, index);
            WalkTemplateFolder(folder.c_str(), walk, nullptr);
            Sort(nodes_[(size_t)index].children);
        }
    }
    list_.clear();
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (!nodes_[i].folder) list_.push_back((int)i);
    // stable_sort keeps the nodes_ order, which is the walk's order, for equal list names.
    std::stable_sort(list_.begin(), list_.end(), [this](int a, int b) {
        return strcasecmp(nodes_[(size_t)a].listName.c_str(), nodes_[(size_t)b].listName.c_str()) < 0;
    });
    Refresh();
}

// Folders first, then files, each by name ignoring case, at every level.
// The top folders of several templates folders keep the order given.
void TemplateTree::Sort(std::vector<int>& children) {
    std::stable_sort(children.begin(), children.end(), [this](int a, int b) {
        const TemplateNode &x = nodes_[(size_t)a], &y = nodes_[(size_t)b];
        if (x.folder != y.folder) return x.folder;
        return strcasecmp(x.name.c_str(), y.name.c_str()) < 0;
    });
    for (int child : children) Sort(nodes_[(size_t)child].children);
}

// Works in preorder: a collapsed folder shows as a row, but its children do not.
void TemplateTree::Flatten(int node) {
    rows_.push_back(node);
    const TemplateNode& n = nodes_[(size_t)node];
    if (n.expanded)
        for (int child : n.children) Flatten(child);
}

void TemplateTree::Refresh() {
    rows_.clear();
    for (int node : top_) Flatten(node);
}

int TemplateTree::RowOf(int node) const {
    auto found = std::find(rows_.begin(), rows_.end(), node);
    return found == rows_.end() ? -1 : (int)(found - rows_.begin());
}

int TemplateTree::ListRowOf(int node) const {
    auto found = std::find(list_.begin(), list_.end(), node);
    return found == list_.end() ? -1 : (int)(found - list_.begin());
}

int TemplateTree::FindPath(const char* path) const {
    if (!path || !*path) return -1;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (!nodes_[i].folder && strcasecmp(nodes_[i].path.c_str(), path) == 0) return (int)i;
    return -1;
}

void TemplateTree::Expand(int node, bool expanded) {
    if (node < 0 || !nodes_[(size_t)node].folder) return;
    nodes_[(size_t)node].expanded = expanded;
    Refresh();
}

void TemplateTree::Reveal(int node) {
    // Only the ancestors are expanded, not the node itself; a node of -1 only refreshes.
    for (int above = node >= 0 ? nodes_[(size_t)node].parent : -1; above >= 0; above = nodes_[(size_t)above].parent)
        nodes_[(size_t)above].expanded = true;
    Refresh();
}
