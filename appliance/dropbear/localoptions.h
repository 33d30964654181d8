/* The virtual appliance's SSH server: keys only, a shell and commands,
 * nothing a fleet's controller does not use. Over dropbear's own
 * default_options.h. */

/* Logins by key alone: no password ever crosses the network. */
#define DROPBEAR_SVR_PASSWORD_AUTH 0

/* No forwarding: the appliance is no gateway into its network. */
#define DROPBEAR_SVR_LOCALTCPFWD 0
#define DROPBEAR_SVR_REMOTETCPFWD 0
#define DROPBEAR_SVR_AGENTFWD 0
#define DROPBEAR_X11FWD 0

/* No SFTP subsystem: files arrive through the shell (Ansible's piped
 * transfer, dd on the appliance). */
#define DROPBEAR_SFTPSERVER 0

#define DO_MOTD 0
