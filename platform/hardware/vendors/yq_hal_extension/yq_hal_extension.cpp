// Stands for the sensor vendor's extension library yq_hal_extension, which the module links and never calls; here an empty library, so that the module's load-time dependencies are the phone's.
