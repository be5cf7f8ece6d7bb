// The templates as the template browser shows them on the terminal: a tree
// of folders and files, and a list of every template. With several
// templates folders, each is a folder at the top of the tree.
#pragma once

#include <string>
#include <vector>

struct TemplateNode {
    std::string name;  // as found: a file with its extension; a top folder's path
    std::string path;  // a file's whole path
    std::string listName;
    std::string description;
    bool folder = false;
    bool hasEntries = false;  // a folder with anything in it, an Include folder too
    bool expanded = false;
    int parent = -1;
    int depth = 0;
    std::vector<int> children;
};

class TemplateTree {
public:
    // Walks the folders: the module's own alone, or `folders` in their
    // order when there are several (the module's own first when it is not
    // among them). In each level folders first, then files, each by name
    // ignoring case; the list by the templates' names ignoring case.
    void Scan(const char* ownFolder, const std::vector<std::string>& folders);

    const TemplateNode& Node(int node) const { return nodes_[(size_t)node]; }
    int NodeCount() const { return (int)nodes_.size(); }
    // The nodes shown: those whose folders are all expanded, in tree order.
    const std::vector<int>& Rows() const { return rows_; }
    const std::vector<int>& List() const { return list_; }
    int RowOf(int node) const;
    int ListRowOf(int node) const;
    // The file with this path, ignoring case, or -1.
    int FindPath(const char* path) const;
    void Expand(int node, bool expanded);
    // Expands the folders above the node, so that it shows.
    void Reveal(int node);

private:
    friend struct TreeWalk;
    int Add(const TemplateNode& node);
    void Sort(std::vector<int>& children);
    void Flatten(int node);
    void Refresh();

    std::vector<TemplateNode> nodes_;
    std::vector<int> top_;
    std::vector<int> rows_;
    std::vector<int> list_;
};
