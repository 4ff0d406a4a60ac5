// The controller-library calls the hexapod controller makes, with C linkage
// and the platform's C types. The controller includes only this header, so
// the same sources link against the simulator's own library or our stand-in.
#ifndef HEXAPOD_PLATFORM_ROBOT_API_H
#define HEXAPOD_PLATFORM_ROBOT_API_H

#ifdef __cplusplus
extern "C" {
#endif

// a device handle; 0 means "no such device"
typedef unsigned short WbDeviceTag;

// connect to the simulator; the first call of a run
int wb_robot_init(void);
// the robot's name, owned by the library
const char *wb_robot_get_name(void);
// the tag of the named device, 0 when the robot has none
WbDeviceTag wb_robot_get_device(const char *name);
// ask for a GPS position every sampling_period milliseconds
void wb_gps_enable(WbDeviceTag tag, int sampling_period);
// the GPS position (x, y, z), 3 doubles owned by the library
const double *wb_gps_get_values(WbDeviceTag tag);
// send one position set-point (radians for a rotational motor)
void wb_motor_set_position(WbDeviceTag tag, double position);
// advance the simulation by duration milliseconds; -1 ends the controller
int wb_robot_step(int duration);
// release the simulator connection; the last call of a run
void wb_robot_cleanup(void);

#ifdef __cplusplus
}
#endif

#endif
