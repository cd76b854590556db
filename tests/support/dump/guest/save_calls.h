/* libSceSaveData's mount calls, as the titles that keep a save use them
 * (the demo and fault titles); a declaration makes no import, a call does. */
#ifndef KS_GUEST_SAVE_CALLS_H
#define KS_GUEST_SAVE_CALLS_H

struct save_mount2 {
    int user_id;
    int pad;
    const char* dir_name;
    unsigned long blocks;
    unsigned int mode;
    unsigned int reserved[5];
};
struct save_mount_result {
    char mount_point[28];
    unsigned int status; /* 1: created by this mount */
    char reserved[32];
};
int sceSaveDataInitialize3(const void* parameters);
int sceSaveDataMount2(const struct save_mount2* request, struct save_mount_result* result);
int sceSaveDataUmount(const char* mount_point);

#endif
