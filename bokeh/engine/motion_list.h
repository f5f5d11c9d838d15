// The engine's motion history: a ring of (x, y) samples. The motion window
// runs from windowStart up to, not including, writePos.
#pragma once

struct ListNode {
    float x;
    float y;
    ListNode* next;
};

struct List {
    ListNode* head;
    ListNode* tail;
    ListNode* windowStart;
    ListNode* depthMark;  // slot of the frame last handed to the depth thread
    ListNode* writePos;
    int capacity;
};

// Builds a ring of capacity + 1 zeroed nodes (one node for capacity <= 0).
int initList(List* list, int capacity);
// Overwrites the oldest sample once the ring is full; there is no full check.
void AppendListElem(List* list, float x, float y);
void destroyList(List* list);
