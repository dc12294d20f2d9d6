"""The observed program: a small sales analysis with pandas and scikit-learn.

It knows nothing of zut_instr; examples/demo.py runs it under the package.
The data directory is taken from DEMO_DATA (default: examples/data)."""
import os

import pandas as pd
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import StandardScaler

data = os.environ.get("DEMO_DATA", os.path.join(os.path.dirname(os.path.abspath(__file__)), "data"))

orders = pd.read_csv(os.path.join(data, "orders.csv"))
customers = pd.read_csv(os.path.join(data, "customers.csv"))

sales = orders.merge(customers, on="customer_id")
sales["total"] = sales["price"] * sales["qty"]
sales["net"] = sales["total"] * (1 - sales["discount"])
by_region = sales.groupby("region")["net"].sum()

features = pd.get_dummies(sales[["qty", "price", "region"]], columns=["region"])
X_train, X_test, y_train, y_test = train_test_split(features, sales["net"], test_size=0.25, random_state=0)
scaler = StandardScaler()
X_train_scaled = scaler.fit_transform(X_train)
model = LinearRegression()
model.fit(X_train_scaled, y_train)
score = model.score(scaler.transform(X_test), y_test)
