#pragma once
// What libgphoto2's port library expects of a port module, declared here
// because Debian's development package leaves out the header that holds it.
// The table matches libgphoto2 2.5.30: 24 operation slots in this order. The
// tests load the module through the installed libgphoto2_port and drive each
// slot we fill through the port library's own calls, which shows the layout.
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-port.h>

extern "C" {

typedef struct _GPPortOperations {
    int (*init)(GPPort*);
    int (*exit)(GPPort*);
    int (*open)(GPPort*);
    int (*close)(GPPort*);
    int (*read)(GPPort*, char*, int);
    int (*check_int)(GPPort*, char*, int, int);
    int (*write)(GPPort*, const char*, int);
    int (*update)(GPPort*);
    int (*get_pins)(GPPort*, GPPin, GPLevel*);
    int (*set_pins)(GPPort*, GPPin, GPLevel);
    int (*send_break)(GPPort*, int);
    int (*flush)(GPPort*, int);
    int (*find_device)(GPPort*, int, int);
    int (*find_device_by_class)(GPPort*, int, int, int);
    int (*clear_halt)(GPPort*, int);
    int (*msg_write)(GPPort*, int, int, int, char*, int);
    int (*msg_read)(GPPort*, int, int, int, char*, int);
    int (*msg_interface_write)(GPPort*, int, int, int, char*, int);
    int (*msg_interface_read)(GPPort*, int, int, int, char*, int);
    int (*msg_class_write)(GPPort*, int, int, int, char*, int);
    int (*msg_class_read)(GPPort*, int, int, int, char*, int);
    int (*seek)(GPPort*, int, int);
    int (*reset)(GPPort*);
    int (*send_scsi_cmd)(GPPort*, int, char*, int, char*, int, char*, int);
} GPPortOperations;

// The three entry points the port library looks up in every module.
GPPortType gp_port_library_type(void);
int gp_port_library_list(GPPortInfoList* list);
GPPortOperations* gp_port_library_operations(void);
}
